-- The same store spread over the shards of the cluster orvex_fleet (remote_servers in each
-- server's configuration). Run the whole file on every server of the cluster, and on any other
-- server that inserts or queries:
--   clickhouse-client --multiquery < cluster.sql
-- orvex.events_local holds a shard's part of the rows; orvex.events forwards inserts to the
-- shards and gathers the shards' answers, so loading and `orvex-lookout --from` use it as they
-- use the single store of events.sql.
CREATE DATABASE IF NOT EXISTS orvex;

CREATE TABLE IF NOT EXISTS orvex.events_local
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

-- Sharded by host: all of a machine's events land on one shard, in its parts sorted by host,
-- so a host's timeline is read from one place and per-host counts are whole on each shard.
-- (rand() would spread the rows more evenly where a few hosts log most of the events.)
-- The columns are written out rather than copied from events_local, so that a server that only
-- queries needs no local table. Inserts are queued and forwarded in the background; set
-- insert_distributed_sync=1 for an insert that returns once the shards have the rows.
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
ENGINE = Distributed(orvex_fleet, orvex, events_local, cityHash64(host));
