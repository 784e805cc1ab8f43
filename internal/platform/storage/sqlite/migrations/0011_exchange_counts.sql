-- The number of stored exchanges of each origin, kept by triggers, so that the list's total
-- is read without counting the rows.
CREATE TABLE exchange_counts (
  origin TEXT PRIMARY KEY,
  count INTEGER NOT NULL
) WITHOUT ROWID;

INSERT INTO exchange_counts (origin, count)
SELECT origin, count(*) FROM exchanges GROUP BY origin;

CREATE TRIGGER exchanges_count_insert AFTER INSERT ON exchanges BEGIN
  INSERT INTO exchange_counts (origin, count) VALUES (new.origin, 1)
  ON CONFLICT (origin) DO UPDATE SET count = count + 1;
END;

CREATE TRIGGER exchanges_count_delete AFTER DELETE ON exchanges BEGIN
  UPDATE exchange_counts SET count = count - 1 WHERE origin = old.origin;
END;
