-- Search documents (the full-text row and the trigram row of host and path) are written
-- behind the save, by an indexer of the program, in larger transactions than a batch. Every
-- exchange numbered up to `indexed` has both of its rows; none numbered above it has any.
-- Searches read the rows above it directly until the indexer has reached them.
CREATE TABLE exchange_index_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  indexed INTEGER NOT NULL
);
INSERT INTO exchange_index_state (id, indexed)
VALUES (1, coalesce((SELECT value FROM exchange_sequence WHERE id = 1), 0));

-- The indexer writes the trigram rows of new exchanges itself.
DROP TRIGGER IF EXISTS exchanges_literal_insert;

-- Forgetting a row that was never indexed would damage the index: rows the backfill has not
-- reached yet, and rows the indexer has not reached yet, are left alone.
DROP TRIGGER IF EXISTS exchanges_literal_delete;
CREATE TRIGGER exchanges_literal_delete AFTER DELETE ON exchanges
WHEN old.sequence > (SELECT pending FROM exchange_literal_backfill WHERE id = 1)
 AND old.sequence <= (SELECT indexed FROM exchange_index_state WHERE id = 1) BEGIN
  INSERT INTO exchange_literal (exchange_literal, rowid, host, path)
  VALUES ('delete', old.sequence, lower(old.host), lower(old.path));
END;

-- A restart of the numbering happens only on an empty table: nothing is left to index.
CREATE TRIGGER exchange_sequence_index_restart AFTER UPDATE OF value ON exchange_sequence
WHEN new.value < old.value BEGIN
  UPDATE exchange_index_state SET indexed = new.value WHERE id = 1;
END;
