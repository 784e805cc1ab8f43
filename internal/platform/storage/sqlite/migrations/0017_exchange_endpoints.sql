-- The endpoint tree of each origin (host, path before its "?", method: how many exchanges,
-- how many failed, the newest start), so that the tree of a large store is read without
-- grouping every row. It holds the exchanges numbered up to `through`: the saves fold newer
-- ones in a few thousand at a time, in one statement (a trigger for each row cost about a
-- sixth of a small batch's time in page writes), and the tree groups the few rows above the
-- mark itself. Deletes are kept by a trigger, in the transaction that deletes the rows.
CREATE TABLE exchange_endpoints (
  origin TEXT NOT NULL,
  host TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  method TEXT NOT NULL,
  count INTEGER NOT NULL,
  failures INTEGER NOT NULL,
  last_ns INTEGER,
  last_at TEXT NOT NULL,
  PRIMARY KEY (origin, host, endpoint, method)
) WITHOUT ROWID;

INSERT INTO exchange_endpoints (origin, host, endpoint, method, count, failures, last_ns, last_at)
SELECT origin, host,
       CASE WHEN instr(path, '?') > 0 THEN substr(path, 1, instr(path, '?') - 1) ELSE path END
         AS endpoint,
       method, count(*), sum(status_class IN ('client-error', 'server-error', 'failed')),
       max(vt_time_ns(started_at)), started_at
FROM exchanges GROUP BY origin, host, endpoint, method;

CREATE TABLE exchange_endpoints_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  through INTEGER NOT NULL
);
INSERT INTO exchange_endpoints_state (id, through)
VALUES (1, coalesce((SELECT value FROM exchange_sequence WHERE id = 1), 0));

-- Rows above the mark were never folded in: deleting them leaves the summary alone. A deleted
-- row that held its group's newest start leaves that start to be found again among the rows
-- left, unless a row of the group with the same start text is left (rows saved with one
-- start, as imports and tests do, would otherwise read the group once per deleted row).
CREATE TRIGGER exchanges_endpoint_delete AFTER DELETE ON exchanges
WHEN old.sequence <= (SELECT through FROM exchange_endpoints_state WHERE id = 1) BEGIN
  UPDATE exchange_endpoints SET
    count = count - 1,
    failures = failures - (old.status_class IN ('client-error', 'server-error', 'failed'))
  WHERE origin = old.origin AND host = old.host AND method = old.method
    AND endpoint = CASE WHEN instr(old.path, '?') > 0
                        THEN substr(old.path, 1, instr(old.path, '?') - 1) ELSE old.path END;
  DELETE FROM exchange_endpoints
  WHERE origin = old.origin AND host = old.host AND method = old.method AND count <= 0
    AND endpoint = CASE WHEN instr(old.path, '?') > 0
                        THEN substr(old.path, 1, instr(old.path, '?') - 1) ELSE old.path END;
  UPDATE exchange_endpoints SET (last_ns, last_at) = (
    SELECT max(vt_time_ns(started_at)), started_at FROM exchanges
    WHERE origin = old.origin AND host = old.host AND method = old.method
      AND (path = exchange_endpoints.endpoint OR
           substr(path, 1, length(exchange_endpoints.endpoint) + 1)
             = exchange_endpoints.endpoint || '?'))
  WHERE origin = old.origin AND host = old.host AND method = old.method
    AND endpoint = CASE WHEN instr(old.path, '?') > 0
                        THEN substr(old.path, 1, instr(old.path, '?') - 1) ELSE old.path END
    AND last_ns IS vt_time_ns(old.started_at)
    AND NOT EXISTS (
      SELECT 1 FROM exchanges
      WHERE started_at = old.started_at AND origin = old.origin AND host = old.host
        AND method = old.method
        AND (path = exchange_endpoints.endpoint OR
             substr(path, 1, length(exchange_endpoints.endpoint) + 1)
               = exchange_endpoints.endpoint || '?'));
END;

-- A restart of the numbering happens only on an empty table: nothing is left to fold.
CREATE TRIGGER exchange_sequence_endpoints_restart AFTER UPDATE OF value ON exchange_sequence
WHEN new.value < old.value BEGIN
  UPDATE exchange_endpoints_state SET through = new.value WHERE id = 1;
END;
