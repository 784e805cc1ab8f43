-- A deleted row that held its group's newest start left that start to be found again among
-- every row of the group, also when another row of the group started at the same instant
-- (rows saved with one start, as imports and tests do): deleting many such rows read the
-- group once per row. A row left with the same start text keeps the newest start as it is.
DROP TRIGGER IF EXISTS exchanges_endpoint_delete;

CREATE TRIGGER exchanges_endpoint_delete AFTER DELETE ON exchanges BEGIN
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
