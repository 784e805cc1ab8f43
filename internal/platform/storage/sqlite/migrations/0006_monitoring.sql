CREATE TABLE monitor_beats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  monitor_id TEXT NOT NULL,
  checked_at INTEGER NOT NULL,
  status TEXT NOT NULL,
  status_code INTEGER NOT NULL DEFAULT 0,
  total_ms REAL NOT NULL DEFAULT 0,
  dns_ms REAL NOT NULL DEFAULT 0,
  connect_ms REAL NOT NULL DEFAULT 0,
  tls_ms REAL NOT NULL DEFAULT 0,
  ttfb_ms REAL NOT NULL DEFAULT 0,
  message TEXT NOT NULL DEFAULT '',
  exchange_id TEXT NOT NULL DEFAULT '',
  manual INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX idx_monitor_beats_monitor ON monitor_beats (monitor_id, checked_at DESC);
CREATE INDEX idx_monitor_beats_time ON monitor_beats (checked_at);

CREATE TABLE monitor_hours (
  monitor_id TEXT NOT NULL,
  hour INTEGER NOT NULL,
  checks INTEGER NOT NULL DEFAULT 0,
  up INTEGER NOT NULL DEFAULT 0,
  degraded INTEGER NOT NULL DEFAULT 0,
  down INTEGER NOT NULL DEFAULT 0,
  total_ms_sum REAL NOT NULL DEFAULT 0,
  total_ms_max REAL NOT NULL DEFAULT 0,
  PRIMARY KEY (monitor_id, hour)
);

CREATE TABLE monitor_incidents (
  id TEXT PRIMARY KEY,
  monitor_id TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL DEFAULT 0,
  message TEXT NOT NULL DEFAULT '',
  status_code INTEGER NOT NULL DEFAULT 0,
  exchange_id TEXT NOT NULL DEFAULT ''
);

CREATE INDEX idx_monitor_incidents_monitor ON monitor_incidents (monitor_id, started_at DESC);
