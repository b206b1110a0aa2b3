// The archive the fetch bound expects librrd to pick, against the one librrd's fetch does pick,
// on real database files: the step and the rows must be librrd's own, or the bound refuses
// fetches librrd would answer small (or lets through ones it answers large).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "addons/rrd-addon/fetch_bound.hpp"

namespace rrd_addon {
namespace {

constexpr time_t kLastUpdate = 1'700'000'000 - 1'700'000'000 % 3600;

// A database of `sources` data sources at a 60 s step, last updated at kLastUpdate, with the
// archives `archives` ("RRA:AVERAGE:0.5:1:1440", ...), in a folder of its own.
class Database {
 public:
  Database(unsigned sources, const std::vector<std::string>& archives) {
    char folder[] = "/tmp/rrd-fetch-bound-XXXXXX";
    folder_ = mkdtemp(folder);
    path_ = folder_ / "db.rrd";
    std::vector<std::string> definitions;
    for (unsigned i = 0; i < sources; ++i)
      definitions.push_back("DS:s" + std::to_string(i) + ":GAUGE:120:U:U");
    definitions.insert(definitions.end(), archives.begin(), archives.end());
    std::vector<const char*> argv;
    for (const std::string& definition : definitions) argv.push_back(definition.c_str());
    rrd_clear_error();
    created_ = rrd_create_r2(path_.c_str(), 60, kLastUpdate, 0, nullptr, nullptr,
                             static_cast<int>(argv.size()), argv.data()) == 0;
  }
  ~Database() { std::filesystem::remove_all(folder_); }

  bool created() const { return created_; }
  const char* path() const { return path_.c_str(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  bool created_ = false;
};

struct Fetched {
  unsigned long step;
  unsigned long rows;
};

// What librrd's fetch answers: its step and the rows the addon hands on.
Fetched librrdFetch(const char* path, const char* cf, time_t start, time_t end,
                    unsigned long step) {
  unsigned long sources = 0;
  char** names = nullptr;
  rrd_value_t* data = nullptr;
  EXPECT_EQ(rrd_fetch_r(path, cf, &start, &end, &step, &sources, &names, &data), 0)
      << rrd_get_error();
  for (unsigned long i = 0; i < sources; ++i) std::free(names[i]);
  std::free(names);
  std::free(data);
  return {step, (static_cast<unsigned long>(end) - static_cast<unsigned long>(start)) / step};
}

struct Case {
  const char* what;
  std::vector<std::string> archives;
  const char* cf;
  time_t start;  // before kLastUpdate by this many seconds
  time_t end;
  unsigned long step;  // asked; ULONG_MAX is what the daemon asks for
};

const std::vector<std::string> kThreeAverages = {
    "RRA:AVERAGE:0.5:1:1440",   // 60 s for a day
    "RRA:AVERAGE:0.5:5:2016",   // 300 s for a week
    "RRA:AVERAGE:0.5:60:8760",  // 3600 s for a year
};

const Case kCases[] = {
    {"all cover the start: the nearest step", kThreeAverages, "AVERAGE", 3600, 0, 300},
    {"all cover: one second asked, the finest", kThreeAverages, "AVERAGE", 3600, 0, 1},
    {"a large step asked, the coarsest", kThreeAverages, "AVERAGE", 3600, 0, 100000},
    {"only coarser ones cover the start", kThreeAverages, "AVERAGE", 3 * 86400, 0, 1},
    {"none covers: the one that covers most", kThreeAverages, "AVERAGE", 3 * 365 * 86400, 0, 60},
    {"none covers, a range in the future", kThreeAverages, "AVERAGE", -86400, -2 * 86400, 60},
    {"the daemon's step: the finest that covers", kThreeAverages, "AVERAGE", 3600, 0, ULONG_MAX},
    {"the daemon's step, only coarse ones cover", kThreeAverages, "AVERAGE", 30 * 86400, 0,
     ULONG_MAX},
    {"the daemon's step, none covers", kThreeAverages, "AVERAGE", 3 * 365 * 86400, 0, ULONG_MAX},
    {"equal coverage: the nearest step",
     {"RRA:AVERAGE:0.5:1:600", "RRA:AVERAGE:0.5:2:300", "RRA:AVERAGE:0.5:4:150"},
     "AVERAGE",
     86400,
     0,
     200},
    {"the start right at the finest one's coverage: it covers", kThreeAverages, "AVERAGE", 86400, 0,
     60},
    {"steps as near as each other: the first",
     {"RRA:AVERAGE:0.5:1:1000", "RRA:AVERAGE:0.5:3:1000"},
     "AVERAGE",
     3000,
     0,
     120},
    {"the same, the other way round",
     {"RRA:AVERAGE:0.5:3:1000", "RRA:AVERAGE:0.5:1:1000"},
     "AVERAGE",
     3000,
     0,
     120},
    {"none covers, as near as each other: the first",
     {"RRA:AVERAGE:0.5:1:60", "RRA:AVERAGE:0.5:3:20"},
     "AVERAGE",
     86400,
     0,
     120},
    {"only archives of the asked function count",
     {"RRA:MAX:0.5:1:1440", "RRA:AVERAGE:0.5:60:100", "RRA:MAX:0.5:60:8760"},
     "MAX",
     3600,
     0,
     3600},
};

TEST(FetchBound, PicksTheArchiveLibrrdPicks) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Database database(2, c.archives);
    ASSERT_TRUE(database.created()) << rrd_get_error();
    const time_t start = kLastUpdate - c.start, end = kLastUpdate - c.end;
    const Fetched fetched = librrdFetch(database.path(), c.cf, start, end, c.step);
    const std::optional<FetchShape> shape = readFetchShape(database.path());
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->sources, 2u);
    EXPECT_EQ(pickedStep(*shape, c.cf, start, end, c.step), fetched.step);
    EXPECT_EQ(fetchRows(start, end, fetched.step), fetched.rows);
  }
}

TEST(FetchBound, AgreesWithLibrrdOnRandomRanges) {
  Database database(3, {"RRA:AVERAGE:0.5:1:500", "RRA:AVERAGE:0.5:7:700", "RRA:AVERAGE:0.5:30:900",
                        "RRA:AVERAGE:0.5:90:400", "RRA:MIN:0.5:3:300"});
  ASSERT_TRUE(database.created()) << rrd_get_error();
  const std::optional<FetchShape> shape = readFetchShape(database.path());
  ASSERT_TRUE(shape.has_value());
  std::mt19937_64 random(37);
  // Ranges reaching past every archive's coverage on both sides, at most a few thousand rows.
  std::uniform_int_distribution<time_t> offset(-200'000, 3'000'000);
  std::uniform_int_distribution<unsigned long> step(1, 8000);
  for (int i = 0; i < 400; ++i) {
    time_t start = kLastUpdate - offset(random), end = kLastUpdate - offset(random);
    if (start > end) std::swap(start, end);
    const unsigned long asked = i % 10 == 0 ? ULONG_MAX : step(random);
    SCOPED_TRACE(std::to_string(start) + ".." + std::to_string(end) + " at " +
                 std::to_string(asked));
    const Fetched fetched = librrdFetch(database.path(), "AVERAGE", start, end, asked);
    EXPECT_EQ(pickedStep(*shape, "AVERAGE", start, end, asked), fetched.step);
    EXPECT_EQ(fetchRows(start, end, fetched.step), fetched.rows);
  }
}

TEST(FetchBound, RefusesOverTheBoundAndLeavesTheRestToLibrrd) {
  Database database(4, {"RRA:AVERAGE:0.5:1:10", "RRA:AVERAGE:0.5:60:100"});
  ASSERT_TRUE(database.created()) << rrd_get_error();
  // Ten years: librrd picks the hourly archive, which covers most: 87,600 rows.
  const time_t start = kLastUpdate - 10 * 365 * 86400;
  EXPECT_EQ(fetchRefusal(database.path(), "AVERAGE", start, kLastUpdate, 1, false), std::nullopt);
  Database fine(4, {"RRA:AVERAGE:0.5:1:10"});
  ASSERT_TRUE(fine.created()) << rrd_get_error();
  // 5,256,000 rows of one minute (and one more for the end librrd moves up), four sources each.
  EXPECT_EQ(fetchRefusal(fine.path(), "AVERAGE", start, kLastUpdate, 1, true),
            "fetch would return 5256001 rows of 4 data sources, more than 16777216 values");
  // librrd's own failures stay librrd's.
  EXPECT_EQ(fetchRefusal(fine.path(), "MAX", start, kLastUpdate, 1, false), std::nullopt);
  EXPECT_EQ(fetchRefusal("/nonexistent/db.rrd", "AVERAGE", start, kLastUpdate, 1, false),
            std::nullopt);
}

}  // namespace
}  // namespace rrd_addon
