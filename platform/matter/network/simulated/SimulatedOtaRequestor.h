#pragma once

// The OTA requestor of a simulated device. One query runs as a real requestor's would: it asks
// the controller for an image (QueryImage); when one is available it downloads it over BDX as the
// driving receiver, in blocks of at most its block size; it stores the image, checks its header
// and digest, asks to apply it (ApplyUpdateRequest), applies it when told to proceed (its software
// version becomes the image's) and tells the controller (NotifyUpdateApplied). Each step is
// journaled on the device:
//   "QueryImage", "QueryImageResponse <query status>" (or "QueryImage failed <IM status>"),
//   "ReceiveInit", "ReceiveAccept <block size>", "Block <bytes>", "BlockEOF <bytes>",
//   "StatusReport 0x<BDX status>", "Image verified" or "Image invalid",
//   "ApplyUpdateRequest", "ApplyUpdateResponse <action> <delay>", "Applied <version>",
//   "NotifyUpdateApplied", "NotifyUpdateApplied status <IM status>".
// Each step is also logged ("<device> OTA: <step>"). A requestor that queries by itself
// ("queryAfterMs") asks again after a Busy answer: after the delay the answer gives, else after
// its own interval.
// A failure the fixture injects for "QueryImage", "ReceiveInit", "ApplyUpdateRequest" or
// "NotifyUpdateApplied" makes the device stop before sending that message.

#include "platform/matter/network/DeviceNetwork.h"
#include "platform/matter/network/simulated/SimulatedDevice.h"

namespace matter::network {

// Starts one query of `device` (its first fabric is who it is) towards `controller` (not owned;
// must outlive the query). Every later step runs from a posted task. Only on the Matter thread.
void startOtaQuery(SimulatedDevice& device, IncomingInteractionHandler& controller);

}  // namespace matter::network
