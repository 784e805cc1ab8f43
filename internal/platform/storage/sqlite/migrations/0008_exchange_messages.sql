CREATE TABLE exchange_messages (
  exchange_id TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  direction TEXT NOT NULL,
  kind TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  offset_ms REAL NOT NULL DEFAULT 0,
  body BLOB,
  truncated INTEGER NOT NULL DEFAULT 0
);

CREATE UNIQUE INDEX idx_exchange_messages_exchange ON exchange_messages (exchange_id, sequence);
