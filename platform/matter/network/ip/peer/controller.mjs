// matter.js's own controller as a second administrator in the interop tests, run as a black box:
// a node that is not commissionable itself finds the device whose commissioning window is open
// and commissions it onto a fabric of its own.
//   node controller.mjs --passcode N --discriminator D [--port 5550]
// Storage goes where MATTER_STORAGE_PATH points; mDNS uses the interface in
// MATTER_MDNS_NETWORKINTERFACE. Prints "norvo-matter-peer commissioned" once the device joined and
// exits 0; prints "norvo-matter-peer commissioning failed: <error>" and exits 1 otherwise.
import { ServerNode } from "@matter/main";
import { option } from "./options.mjs";

const node = await ServerNode.create({
  id: "norvo-peer-controller",
  network: { port: option("port", 5550) },
  commissioning: { enabled: false },
});
let status = 0;
try {
  await node.start();
  // Only joining is checked: no read or subscription of the device's state afterwards.
  await node.peers.commission({
    passcode: option("passcode", undefined),
    discriminator: option("discriminator", undefined),
    autoSubscribe: false,
    autoStateInitialize: false,
    onAttestationFailure: true,  // the light's test attestation
  });
  console.log("norvo-matter-peer commissioned");
} catch (error) {
  console.log(`norvo-matter-peer commissioning failed: ${error?.stack ?? error}`);
  status = 1;
} finally {
  await node.close();
}
process.exit(status);
