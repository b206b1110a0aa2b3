// The Matter peer of the interop tests: an on/off light run by matter.js as a black box.
//   node light.mjs --passcode 20202021 --discriminator 3840 [--port 5540]
// Storage goes where MATTER_STORAGE_PATH points (the test's folder); mDNS uses the interface in
// MATTER_MDNS_NETWORKINTERFACE. Prints "norvo-matter-peer ready port=<port> qr=<QR payload>" once
// commissionable, "norvo-matter-peer fabrics <JSON list>" (fabric id, node id, root node id and
// root vendor id of each) whenever its fabrics change, and ends on TERM.
import { ServerNode, VendorId } from "@matter/main";
import { OnOffLightDevice } from "@matter/main/devices/on-off-light";

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  if (at < 0) return fallback;
  const value = Number(process.argv[at + 1]);
  if (!Number.isInteger(value)) throw new Error(`--${name} needs a whole number`);
  return value;
}

const port = option("port", 5540);
const node = await ServerNode.create({
  id: "norvo-peer-light",
  network: { port },
  commissioning: { passcode: option("passcode", 20202021), discriminator: option("discriminator", 3840) },
  productDescription: { name: "Norvo peer light", deviceType: OnOffLightDevice.deviceType },
  basicInformation: {
    vendorName: "Norvo test", vendorId: VendorId(0xfff1),
    productName: "Peer light", productId: 0x8000,
    nodeLabel: "peer light", serialNumber: "norvo-peer-0001",
  },
});
await node.add(OnOffLightDevice, { id: "light" });
process.on("SIGTERM", () => {
  node.close().finally(() => process.exit(0));
});
node.events.commissioning.fabricsChanged.on(() => {
  const fabrics = Object.values(node.state.commissioning.fabrics).map((f) => ({
    fabricId: String(f.fabricId), nodeId: String(f.nodeId),
    rootNodeId: String(f.rootNodeId), rootVendorId: Number(f.rootVendorId),
  }));
  console.log(`norvo-matter-peer fabrics ${JSON.stringify(fabrics)}`);
});
await node.start();
console.log(`norvo-matter-peer ready port=${port} qr=${node.state.commissioning.pairingCodes.qrPairingCode}`);
