-- The endpoint tree of each origin (host, path before its "?", method: how many exchanges,
-- how many failed, the newest start), kept by triggers in the transaction that saves or
-- deletes the rows, so that the tree of a large store is read without grouping every row.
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

CREATE TRIGGER exchanges_endpoint_insert AFTER INSERT ON exchanges BEGIN
  INSERT INTO exchange_endpoints (origin, host, endpoint, method, count, failures, last_ns,
                                  last_at)
  VALUES (new.origin, new.host,
          CASE WHEN instr(new.path, '?') > 0 THEN substr(new.path, 1, instr(new.path, '?') - 1)
               ELSE new.path END,
          new.method, 1, new.status_class IN ('client-error', 'server-error', 'failed'),
          vt_time_ns(new.started_at), new.started_at)
  ON CONFLICT (origin, host, endpoint, method) DO UPDATE SET
    count = count + 1,
    failures = failures + excluded.failures,
    last_at = CASE WHEN last_ns IS NULL OR excluded.last_ns > last_ns THEN excluded.last_at
                   ELSE last_at END,
    last_ns = CASE WHEN last_ns IS NULL OR excluded.last_ns > last_ns THEN excluded.last_ns
                   ELSE last_ns END;
END;

-- A deleted row that held the newest start of its group leaves that group's newest start to
-- be found again among the rows left.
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
    AND last_ns IS vt_time_ns(old.started_at);
END;
