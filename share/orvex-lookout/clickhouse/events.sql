-- The store of flat rows, one per event, as `orvex-lookout -a --json --flat` prints them and the
-- syslog-ng http() destination of syslog-ng-clickhouse.conf sends them. Written for ClickHouse
-- 18.16 and later (no codecs, no TTL, no LowCardinality).
--   clickhouse-client --multiquery < events.sql
CREATE DATABASE IF NOT EXISTS orvex;

-- time is the event's second in UTC whatever the server's zone; usec the microseconds within it.
-- level is 0 (emerg) to 7 (debug), 255 when the priority names no level. raw is the logged line
-- as written: what `orvex-lookout --from` reads back. Sorted by host first: most questions are
-- about one machine, and a host's events then lie together in time order.
CREATE TABLE IF NOT EXISTS orvex.events
(
    time DateTime('UTC'),
    usec UInt32,
    host String,
    program String,
    priority String,
    level UInt8,
    source String,
    type String,
    name String,
    user String,
    uid String,
    input String,
    seq UInt64,
    raw String
)
ENGINE = MergeTree
PARTITION BY toYYYYMM(time)
ORDER BY (host, time, usec, input, seq);
