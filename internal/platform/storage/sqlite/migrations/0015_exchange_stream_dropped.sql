-- The messages of a WebSocket connection that were relayed but not recorded (the recorder's
-- limits were reached), so that the connection's summary says how many are missing.
ALTER TABLE exchanges ADD COLUMN stream_dropped INTEGER NOT NULL DEFAULT 0;
