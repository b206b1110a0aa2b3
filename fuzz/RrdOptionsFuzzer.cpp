// rrd-addon's reading of a call's options object, without Node: the first input byte picks the
// export, the rest builds its argument (see FakeNodeApi.h), which goes through the addon's own
// entry step (argument check, option reader, each export's checks and librrd's time parsing).
// An accepted call must hold what the checks promise the librrd work.

#include <cstdlib>
#include <span>

#include "addons/rrd-addon/async_call.hpp"
#include "addons/rrd-addon/rrd_create_data.hpp"
#include "addons/rrd-addon/rrd_delete_data.hpp"
#include "addons/rrd-addon/rrd_dump_data.hpp"
#include "addons/rrd-addon/rrd_fetch_data.hpp"
#include "addons/rrd-addon/rrd_flush_data.hpp"
#include "addons/rrd-addon/rrd_lastupdate_data.hpp"
#include "addons/rrd-addon/rrd_restore_data.hpp"
#include "addons/rrd-addon/rrd_stats_data.hpp"
#include "addons/rrd-addon/rrd_update_data.hpp"
#include "fuzz/FakeNodeApi.h"
#include "fuzz/FuzzTarget.h"

namespace {

constexpr const char* kNames[] = {"absoluteFilename", "align", "cf", "daemon", "definitions",
                                  "end", "filename", "noOverwrite", "resolution", "skipDaemon",
                                  "start", "step", "targetfile", "values"};

void require(bool condition) {
  if (!condition) std::abort();
}

// Text that may go to the caching daemon stays one line of its protocol.
bool plainLine(const char* text) {
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) < 0x20 || *text == 0x7f) return false;
  }
  return true;
}

void checkAccepted(const rrd_addon::rrd_fetch_data& fetch) {
  require(fetch.step > 0 && fetch.start <= fetch.end);
  require(plainLine(fetch.filename) && plainLine(fetch.cf));
}
void checkAccepted(const rrd_addon::rrd_create_data& create) {
  require(create.argc <= rrd_addon::rrd_create_data::kMaxDefinitions);
  require(plainLine(create.filename));
  for (std::uint32_t i = 0; i < create.argc; ++i) require(plainLine(create.argv[i]));
}
void checkAccepted(const rrd_addon::rrd_update_data& update) {
  require(plainLine(update.filename) && plainLine(update.values));
}
void checkAccepted(const rrd_addon::rrd_delete_data& del) { require(plainLine(del.filename)); }
void checkAccepted(const rrd_addon::rrd_flush_data& flush) { require(plainLine(flush.filename)); }
void checkAccepted(const auto&) {}

template <class Record>
void readCall(fuzz::FakeCall& call) {
  Record record{};
  if (!rrd_addon::acceptArguments(call.env(), call.info(), record)) checkAccepted(record);
}

using Reader = void (*)(fuzz::FakeCall&);
constexpr Reader kReaders[] = {
    readCall<rrd_addon::rrd_create_data>,     readCall<rrd_addon::rrd_delete_data>,
    readCall<rrd_addon::rrd_dump_data>,       readCall<rrd_addon::rrd_fetch_data>,
    readCall<rrd_addon::rrd_flush_data>,      readCall<rrd_addon::rrd_lastupdate_data>,
    readCall<rrd_addon::rrd_restore_data>,    readCall<rrd_addon::rrd_stats_data>,
    readCall<rrd_addon::rrd_update_data>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::FakeCall call({data + 1, size - 1}, kNames);
  kReaders[data[0] % std::size(kReaders)](call);
  return 0;
}
