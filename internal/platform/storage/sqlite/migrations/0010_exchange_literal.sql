-- A trigram index of the lower-cased host and path of every exchange, so that a search
-- text of three or more characters finds them as substrings without reading every row.
-- Lower-casing is SQLite's lower() (ASCII letters only) and the tokenizer keeps case, so a
-- match is exactly a substring of lower(host) or lower(path), as the LIKE tests have it.
CREATE VIRTUAL TABLE exchange_literal USING fts5(
  host,
  path,
  content = '',
  columnsize = 0,
  tokenize = 'trigram case_sensitive 1'
);

-- Exchanges numbered up to `pending` were stored before the index existed and are indexed
-- after the open, in chunks, downwards; until `pending` is 0 searches read the rows.
CREATE TABLE exchange_literal_backfill (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  pending INTEGER NOT NULL
);
INSERT INTO exchange_literal_backfill (id, pending)
VALUES (1, coalesce((SELECT max(sequence) FROM exchanges), 0));

-- A row skipped by ON CONFLICT DO NOTHING fires no trigger, so only stored rows are indexed.
CREATE TRIGGER exchanges_literal_insert AFTER INSERT ON exchanges BEGIN
  INSERT INTO exchange_literal (rowid, host, path)
  VALUES (new.sequence, lower(new.host), lower(new.path));
END;

-- A contentless index forgets a row given the values it was indexed with; host and path
-- never change once stored. Rows the backfill has not reached were never indexed and are
-- left alone (forgetting what was never indexed would damage the index).
CREATE TRIGGER exchanges_literal_delete AFTER DELETE ON exchanges
WHEN old.sequence > (SELECT pending FROM exchange_literal_backfill WHERE id = 1) BEGIN
  INSERT INTO exchange_literal (exchange_literal, rowid, host, path)
  VALUES ('delete', old.sequence, lower(old.host), lower(old.path));
END;

-- The numbering restarts only when no exchange is left: nothing remains to backfill, and
-- the numbers about to be reused must not be indexed twice.
CREATE TRIGGER exchange_sequence_literal_restart AFTER UPDATE OF value ON exchange_sequence
WHEN new.value < old.value BEGIN
  UPDATE exchange_literal_backfill SET pending = 0 WHERE id = 1;
END;
