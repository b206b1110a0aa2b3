// The Matter peer of the interop tests: an on/off light run by matter.js as a black box.
//   node light.mjs --passcode 20202021 --discriminator 3840 [--port 5540] [--icd] [--time-sync]
//                  [--ota-requestor] [--software-version N]
// Storage goes where MATTER_STORAGE_PATH points (the test's folder); mDNS uses the interface in
// MATTER_MDNS_NETWORKINTERFACE. Prints "norvo-matter-peer ready port=<port> qr=<QR payload>" once
// commissionable, "norvo-matter-peer fabrics <JSON list>" (fabric id, node id, root node id and
// root vendor id of each) whenever its fabrics change, and ends on TERM. Started again on the same
// storage it sets up again (over a CASE session it opens) the subscriptions it had.
//
// --icd: the root endpoint also serves ICD management with check-in protocol, long idle time and
//   user-active-mode trigger support (the values in `icdSettings`); prints
//   "norvo-matter-peer icd-clients <JSON>" ({counter, clients: [{fabricIndex, checkInNodeId,
//   monitoredSubject, clientType, key (hex)}]}) whenever its registrations change.
// --time-sync: the root endpoint also serves time synchronization with the time-zone, NTP-client
//   and time-sync-client features (nothing set yet, list sizes in `timeSyncSettings`).
// --ota-requestor: the root endpoint also serves the OTA requestor (see ota-requestor.mjs).
// --software-version: the software version the light reports (also its version string); matter.js's
//   default when not given.
import { ServerNode, SubscriptionsServer, VendorId } from "@matter/main";
import { IcdManagementServer } from "@matter/main/behaviors/icd-management";
import { TimeSynchronizationServer } from "@matter/main/behaviors/time-synchronization";
import { IcdManagement } from "@matter/main/clusters/icd-management";
import { OnOffLightDevice } from "@matter/main/devices/on-off-light";
import { otaRequestor } from "./ota-requestor.mjs";
import { option } from "./options.mjs";

const flag = (name) => process.argv.includes(`--${name}`);

// What the ICD variant reports; the interop tests compare what the controller read with these.
const icdSettings = {
  idleModeDuration: 3600, // seconds
  activeModeDuration: 10000, // ms
  activeModeThreshold: 5000, // ms
  maximumCheckInBackoff: 3600, // seconds
  userActiveModeTriggerHint: { customInstruction: true },
  userActiveModeTriggerInstruction: "Press the peer's button",
  operatingMode: IcdManagement.OperatingMode.Sit,
};
const timeSyncSettings = { timeZoneListMaxSize: 2, dstOffsetListMaxSize: 3 };

const hex = (bytes) => Buffer.from(bytes).toString("hex");

let root = ServerNode.RootEndpoint;
const rootState = {};
if (flag("icd")) {
  root = root.with(IcdManagementServer.with(IcdManagement.Feature.CheckInProtocolSupport,
    IcdManagement.Feature.LongIdleTimeSupport, IcdManagement.Feature.UserActiveModeTrigger));
  rootState.icdManagement = icdSettings;
}
if (flag("time-sync")) {
  root = root.with(TimeSynchronizationServer.with("TimeZone", "NtpClient", "TimeSyncClient"));
  rootState.timeSynchronization = {
    ...timeSyncSettings, trustedTimeSource: null, defaultNtp: null, utcTime: null,
    timeZone: [{ offset: 0, validAt: 946684800000000 }], dstOffset: [],
  };
}
const ota = flag("ota-requestor") ? otaRequestor() : undefined;
if (ota) root = root.with(ota.behavior);

const port = option("port", 5540);
const softwareVersion = option("software-version", undefined);
const node = await ServerNode.create(root, {
  id: "norvo-peer-light",
  network: { port },
  commissioning: { passcode: option("passcode", 20202021), discriminator: option("discriminator", 3840) },
  productDescription: { name: "Norvo peer light", deviceType: OnOffLightDevice.deviceType },
  basicInformation: {
    vendorName: "Norvo test", vendorId: VendorId(0xfff1),
    productName: "Peer light", productId: 0x8000,
    nodeLabel: "peer light", serialNumber: "norvo-peer-0001",
    ...(softwareVersion === undefined ? {} : { softwareVersion, softwareVersionString: String(softwareVersion) }),
  },
  ...rootState,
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
if (flag("icd")) {
  node.events.icdManagement.registeredClients$Changed.on(() => {
    const state = node.state.icdManagement;
    const clients = state.registeredClients.map((c) => ({
      fabricIndex: Number(c.fabricIndex), checkInNodeId: String(c.checkInNodeId),
      monitoredSubject: String(c.monitoredSubject), clientType: Number(c.clientType),
      key: hex(state.icdKeys.find((k) => k.fabricIndex === c.fabricIndex &&
                                        k.checkInNodeId === c.checkInNodeId)?.key ?? []),
    }));
    console.log(`norvo-matter-peer icd-clients ${JSON.stringify({ counter: state.icdCounter, clients })}`);
  });
}
ota?.observe(node);
await node.start();
// The subscriptions behavior keeps the node's subscriptions for the next start only once it runs;
// woken here, a restarted light sets up again the subscriptions it had.
await node.act((agent) => agent.load(SubscriptionsServer));
console.log(`norvo-matter-peer ready port=${port} qr=${node.state.commissioning.pairingCodes.qrPairingCode}`);
