-- Start times are compared as times through vt_time_ns(), never through this index, and
-- status filters read the numbers in order past it: both only slowed every insert.
DROP INDEX IF EXISTS idx_exchanges_started_at;
DROP INDEX IF EXISTS idx_exchanges_status_class;

-- Counts the restarts of the numbering (a Clear that empties the table sets it back to 0),
-- so that a prune under way can tell reused numbers from the ones it set out to delete.
ALTER TABLE exchange_sequence ADD COLUMN restarts INTEGER NOT NULL DEFAULT 0;

-- Every batch adds a small segment to the search index. Merging only once 16 segments of a
-- level are there (instead of 4) writes each document's terms fewer times over; a search
-- reads a few more segments. The settings live in the index's own config table.
INSERT INTO exchange_search (exchange_search, rank) VALUES ('automerge', 16);
INSERT INTO exchange_search (exchange_search, rank) VALUES ('crisismerge', 64);

-- Retention deletes the oldest documents, so whole segments empty out and are dropped. A
-- segment is merged only for its deletions once all of its documents are gone (instead of a
-- tenth): merging half-deleted segments again and again made a prune of the oldest
-- exchanges slow enough to hold concurrent batches for seconds.
INSERT INTO exchange_search (exchange_search, rank) VALUES ('deletemerge', 100);
