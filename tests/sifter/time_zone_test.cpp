// Zone rules read from the time-zone database against the C library's reading of the same TZ,
// the readers of stored and yearless dates, durations, and bounds that name an instant.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include <orvex/date_time.hpp>
#include <orvex/errors.hpp>
#include <orvex/event_moment.hpp>
#include <orvex/time_zone.hpp>

#include "date_text.hpp"
#include "scoped_zone.hpp"

namespace orvex {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

DateTime wall(const char* text) { return parse_iso_datetime(text); }
Instant instant(const char* text) { return parse_stored_date(text).instant(); }

TEST(TimeZoneTest, OffsetsAgreeWithTheCLibraryOverTheTableAndItsRule) {
  // Zones with summer time either side of the equator, half-hour and 45-minute offsets, a
  // change at an odd hour, and rules written in TZ itself; instants from 1970 to 2080, past
  // the end of every table, where the rule at the end of the file decides.
  const char* zones[] = {"UTC",
                         "Europe/Berlin",
                         "America/New_York",
                         "Asia/Kolkata",
                         "Australia/Lord_Howe",
                         "Pacific/Chatham",
                         "America/Santiago",
                         "Asia/Vladivostok",
                         "EST5EDT",
                         "<+0330>-3:30",
                         "CET-1CEST,M3.5.0,M10.5.0/3"};
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    ::testing::ScopedZone scoped(zone);
    const TimeZone local = TimeZone::local();
    std::optional<TimeZone> named;
    if (std::string(zone).find_first_of(",<0123456789") == std::string::npos) {
      named = TimeZone::named(zone);
    }
    for (std::int64_t t = 0; t < 3471292800; t += 37 * 3600 + 17) {
      time_t whole = static_cast<time_t>(t);
      struct tm parts {};
      ASSERT_NE(localtime_r(&whole, &parts), nullptr);
      const Instant at{seconds{t}};
      ASSERT_EQ(local.offset_at(at).count(), parts.tm_gmtoff) << t;
      if (named) {
        ASSERT_EQ(named->offset_at(at).count(), parts.tm_gmtoff) << t;
      }
    }
  }
}

TEST(TimeZoneTest, WallClockReadingsAroundClockChanges) {
  const TimeZone berlin = TimeZone::named("Europe/Berlin");
  struct Row {
    const char* wall;
    const char* instant;
  };
  const Row rows[] = {
      {"2026-10-25T01:30:00", "2026-10-24T23:30:00Z"},
      // The hour the clock repeats: its first occurrence, still in summer time.
      {"2026-10-25T02:30:00", "2026-10-25T00:30:00Z"},
      {"2026-10-25T03:00:00", "2026-10-25T02:00:00Z"},
      // The hour it skips: read with the offset before the change.
      {"2026-03-29T02:30:00", "2026-03-29T01:30:00Z"},
      {"2026-12-05T08:00:00", "2026-12-05T07:00:00Z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wall);
    EXPECT_EQ(berlin.to_instant(wall(row.wall)), instant(row.instant));
  }
  // Both occurrences of the repeated hour read back as the clock showed them.
  EXPECT_EQ(berlin.to_wall(instant("2026-10-25T00:30:00Z")), wall("2026-10-25T02:30:00"));
  EXPECT_EQ(berlin.to_wall(instant("2026-10-25T01:30:00Z")), wall("2026-10-25T02:30:00"));
  EXPECT_EQ(TimeZone::utc().to_instant(wall("2026-12-05T08:00:00")),
            instant("2026-12-05T08:00:00Z"));
}

TEST(TimeZoneTest, OnlyPlainNamesOfTheDatabaseAreTaken) {
  for (const char* name : {"", "Nowhere/City", "../../etc/passwd", "/etc/localtime",
                           "Europe/../Europe/Berlin", "Europe/Berlin\n", "Europe"}) {
    SCOPED_TRACE(name);
    try {
      TimeZone::named(name);
      FAIL() << "accepted";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find("unknown time zone"), std::string::npos);
    }
  }
}

TEST(TimeZoneTest, FormsOfOffsetsAndDates) {
  EXPECT_EQ(format_offset(hours{3}), "+03:00");
  EXPECT_EQ(format_offset(-(hours{9} + minutes{30})), "-09:30");
  EXPECT_EQ(format_offset(seconds{0}), "+00:00");
  EXPECT_EQ(format_offset(seconds{1172}), "+00:19:32");
  EXPECT_EQ(format_iso_datetime(wall("2026-12-05T08:00:00.5"), hours{3}, true),
            "2026-12-05T08:00:00.500000+03:00");
  EXPECT_EQ(format_iso_datetime(wall("2026-12-05T08:00:00"), seconds{0}, false),
            "2026-12-05T08:00:00+00:00");
}

TEST(StoredDateTest, OffsetsAreKeptAndZonelessDatesHaveNone) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> offset;
  };
  const Row rows[] = {
      {"2026-12-05T08:00:00+03:00", 3 * 3600},
      {"2026-12-05T08:00:00Z", 0},
      {"2026-12-05T08:00:00-0930", -(9 * 3600 + 1800)},
      {"2026-12-05T08:00+10", 10 * 3600},
      {"2026-12-05T08:00:00", std::nullopt},
      {"2026-12-05", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const StoredDate date = parse_stored_date(row.text);
    EXPECT_EQ(date.offset ? std::optional<std::int64_t>(date.offset->count()) : std::nullopt,
              row.offset);
    EXPECT_EQ(date.wall, parse_iso_datetime(row.text)) << "the wall clock as written";
  }
  EXPECT_THROW(parse_stored_date("2026-12-05T08:00:00+24:00"), ValueError);
}

TEST(StoredDateTest, YearlessDatesTakeTheYearNearestTheLinesBefore) {
  ASSERT_TRUE(parse_yearless_date("Dec  3 00:12:38"));
  EXPECT_FALSE(parse_yearless_date("Dec 32 00:12:38"));
  EXPECT_FALSE(parse_yearless_date("Dez  3 00:12:38"));
  EXPECT_FALSE(parse_yearless_date("Dec  3 24:00:00"));
  EXPECT_FALSE(parse_yearless_date("2026-12-03"));
  const DateTime now = wall("2027-01-02T12:00:00");
  struct Row {
    const char* text;
    std::optional<DateTime> near;
    const char* expected;
  };
  const Row rows[] = {
      {"Dec  3 00:12:38", wall("2026-12-02T23:00:00"), "2026-12-03 00:12:38.000000"},
      {"Jan  1 00:00:01", wall("2026-12-31T23:59:00"), "2027-01-01 00:00:01.000000"},
      {"Dec 31 23:59:00", wall("2027-01-01T00:01:00"), "2026-12-31 23:59:00.000000"},
      {"mar 5 10:00:00.25", wall("2024-03-04T00:00:00"), "2024-03-05 10:00:00.250000"},
      // Without an earlier line: the latest year that does not put it ahead of the clock.
      {"Jan  2 13:00:00", std::nullopt, "2027-01-02 13:00:00.000000"},
      {"Jan  5 00:00:00", std::nullopt, "2026-01-05 00:00:00.000000"},
      {"Dec 31 23:00:00", std::nullopt, "2026-12-31 23:00:00.000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::optional<DateTime> placed =
        place_yearless_date(*parse_yearless_date(row.text), row.near, now);
    ASSERT_TRUE(placed);
    EXPECT_EQ(format_datetime(*placed), row.expected);
  }
  EXPECT_FALSE(place_yearless_date(*parse_yearless_date("Feb 29 10:00:00"),
                                   wall("2026-03-01T00:00:00"), now))
      << "no year near it has the day";
}

TEST(StoredDateTest, MomentsOfDatesWithAndWithoutOffsets) {
  const TimeZone berlin = TimeZone::named("Europe/Berlin");
  const DateTime now = wall("2026-12-06T00:00:00");
  const ZoneHints none;
  const ZoneHints vladivostok{hours{10}, wall("2026-12-05T07:00:00")};
  struct Row {
    const char* text;
    const ZoneHints* hints;
    const char* instant;
    bool stored;
  };
  const Row rows[] = {
      {"2026-12-05T08:00:00+03:00", &vladivostok, "2026-12-05T05:00:00Z", true},
      {"2026-12-05T08:00:00", &vladivostok, "2026-12-04T22:00:00Z", false},
      {"2026-12-05T08:00:00", &none, "2026-12-05T07:00:00Z", false},
      {"Dec  5 08:00:00", &vladivostok, "2026-12-04T22:00:00Z", false},
      {"Dec  5 08:00:00", &none, "2026-12-05T07:00:00Z", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::optional<EventMoment> moment = read_moment(row.text, *row.hints, berlin, now);
    ASSERT_TRUE(moment);
    EXPECT_EQ(moment->instant(), instant(row.instant));
    EXPECT_EQ(moment->stored_offset, row.stored);
  }
  EXPECT_FALSE(read_moment("yesterday", none, berlin, now));
  EXPECT_FALSE(read_moment("2026-13-01", none, berlin, now));
}

TEST(UserTimeTest, ZonesEpochAndRelativeFormsNameInstantsPlainTextAWallClock) {
  const Instant now = instant("2026-12-05T06:00:00Z");
  const DateTime local = wall("2026-12-05T09:00:00");  // the viewer at +03:00
  struct Row {
    const char* text;
    std::optional<const char*> instant;  // none: a wall-clock reading
  };
  const Row rows[] = {
      {"2026-12-05T05:15:00Z", "2026-12-05T05:15:00Z"},
      {"2026-12-05 08:15 +03:00", "2026-12-05T05:15:00Z"},
      {"10:00 UTC", "2026-12-05T10:00:00Z"},
      {"@1796450400", "2026-12-05T06:00:00Z"},
      {"now", "2026-12-05T06:00:00Z"},
      {"-2h", "2026-12-05T04:00:00Z"},
      {"3 days ago", "2026-12-02T06:00:00Z"},
      {"2026-12-05 08:15", std::nullopt},
      {"today", std::nullopt},
      {"yesterday 10:00", std::nullopt},
      {"05.12.2026", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const UserTime read = read_user_time(row.text, now, local);
    ASSERT_EQ(read.instant.has_value(), row.instant.has_value());
    if (row.instant) {
      EXPECT_EQ(*read.instant, instant(*row.instant));
    }
    EXPECT_EQ(read.wall, parse_user_datetime(row.text, local)) << "the wall clock as before";
  }
}

TEST(UserTimeTest, Durations) {
  using std::chrono::microseconds;
  EXPECT_EQ(parse_duration("0"), microseconds{0});
  EXPECT_EQ(parse_duration("90s"), seconds{90});
  EXPECT_EQ(parse_duration("15min"), minutes{15});
  EXPECT_EQ(parse_duration("1h"), hours{1});
  EXPECT_EQ(parse_duration("2 hours"), hours{2});
  EXPECT_EQ(parse_duration("1D"), hours{24});
  for (const char* bad : {"", "h", "1", "-1h", "1.5h", "1 fortnight", "1h 30min", "99999999d"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_duration(bad), ValueError);
  }
}

}  // namespace
}  // namespace orvex
