-- The endpoint summary holds the exchanges numbered up to `through`. The saves fold newer
-- ones into it a few thousand at a time, in one statement, instead of a trigger for each row
-- (whose page writes cost about a sixth of a small batch's time); the tree groups the few
-- rows above the mark itself.
DROP TRIGGER IF EXISTS exchanges_endpoint_insert;

CREATE TABLE exchange_endpoints_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  through INTEGER NOT NULL
);
INSERT INTO exchange_endpoints_state (id, through)
VALUES (1, coalesce((SELECT value FROM exchange_sequence WHERE id = 1), 0));

-- Rows above the mark were never folded in: deleting them leaves the summary alone.
DROP TRIGGER IF EXISTS exchanges_endpoint_delete;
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
