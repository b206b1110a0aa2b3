// The OTA requestor of the peer light (light.mjs --ota-requestor): matter.js's requestor, which
// queries an announced provider and downloads its image over BDX, with what the interop tests
// watch added. An announcement with the reason UpdateAvailable or UrgentUpdateAvailable makes it
// query after a random wait of up to ten minutes; NORVO_PEER_OTA_QUERY_DELAY_MS, when set, makes
// that wait this many milliseconds instead (its daily query keeps its interval).
// Prints "norvo-matter-peer ota-state <state> from=<state> reason=<reason>" on each change of its
// update state (the names of the cluster's enums),
// "norvo-matter-peer ota-blocks <size>,<size>,..." when a download ended (the sizes of the pieces it
// came in, one per BDX block),
// "norvo-matter-peer ota-image version=<v> size=<bytes> sha256=<hex> payload-sha256=<hex>" once a
// downloaded image passed the requestor's checks (the digests of the whole file received and of
// the payload after its header), and "norvo-matter-peer ota-apply version=<v>" when it is to apply
// it (the light then simply goes on with its old version).
import { Time } from "@matter/main";
import { OtaSoftwareUpdateRequestorServer } from "@matter/main/behaviors/ota-software-update-requestor";
import { OtaSoftwareUpdateRequestor } from "@matter/main/clusters/ota-software-update-requestor";
import { createHash } from "node:crypto";

const print = (line) => console.log(`norvo-matter-peer ${line}`);
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// The requestor's query timer, as matter.js names it; after an announcement it runs at most ten
// minutes, for the daily query a day.
const kQueryTimer = "OTA Request";
const kLongestAnnouncementWaitMs = 600000;

// Makes matter.js's clock give the query timer `delayMs` after an announcement.
function shortenQueryDelay(delayMs) {
  const original = Time.default;
  class ShortQueryDelay extends Time {
    get now() { return original.now; }
    get nowMs() { return original.nowMs; }
    get nowUs() { return original.nowUs; }
    get macrotask() { return original.macrotask; }
    getTimer(name, duration, callback) {
      const wait = name === kQueryTimer && duration <= kLongestAnnouncementWaitMs ? delayMs : duration;
      return original.getTimer(name, wait, callback);
    }
    getPeriodicTimer(name, duration, callback) { return original.getPeriodicTimer(name, duration, callback); }
    sleep(name, duration) { return original.sleep(name, duration); }
  }
  Time.default = new ShortQueryDelay();
}

// `location` with its writeFromStream printing the sizes of the pieces the download came in.
function countingWrites(location) {
  return new Proxy(location, {
    get(target, property) {
      if (property === "writeFromStream") {
        return (stream) => {
          const sizes = [];
          const counted = stream.pipeThrough(new TransformStream({
            transform(chunk, controller) {
              sizes.push(chunk.length);
              controller.enqueue(chunk);
            },
            flush() { print(`ota-blocks ${sizes.join(",")}`); },
          }));
          return target.writeFromStream(counted);
        };
      }
      const value = target[property];
      return typeof value === "function" ? value.bind(target) : value;
    },
  });
}

// The requestor behavior for the root endpoint and a function that starts its output on a node.
export function otaRequestor() {
  const delay = process.env.NORVO_PEER_OTA_QUERY_DELAY_MS;
  if (delay !== undefined) {
    if (!/^\d+$/.test(delay)) throw new Error("NORVO_PEER_OTA_QUERY_DELAY_MS needs a whole number");
    shortenQueryDelay(Number(delay));
  }

  class PeerRequestor extends OtaSoftwareUpdateRequestorServer {
    // The download goes where this location says; its writes are counted on the way.
    async getDownloadLocation() {
      return countingWrites(await super.getDownloadLocation());
    }

    async validateUpdateFile(newSoftwareVersion) {
      const header = await super.validateUpdateFile(newSoftwareVersion);
      const location = await this.getDownloadLocation();
      const bytes = new Uint8Array(await (await location.openBlob()).arrayBuffer());
      // File identifier (4 bytes), total size (8), header size (4), header, payload.
      const headerSize = new DataView(bytes.buffer, bytes.byteOffset).getUint32(12, true);
      print(`ota-image version=${newSoftwareVersion} size=${bytes.length} sha256=${sha256(bytes)} ` +
            `payload-sha256=${sha256(bytes.subarray(16 + headerSize))}`);
      return header;
    }

    applyUpdate(newSoftwareVersion) {
      print(`ota-apply version=${newSoftwareVersion}`);
    }
  }
  return {
    behavior: PeerRequestor,
    observe(node) {
      node.events.otaSoftwareUpdateRequestor.stateTransition.on(({ previousState, newState, reason }) => {
        const { UpdateState, ChangeReason } = OtaSoftwareUpdateRequestor;
        print(`ota-state ${UpdateState[newState]} from=${UpdateState[previousState]} reason=${ChangeReason[reason]}`);
      });
    },
  };
}
