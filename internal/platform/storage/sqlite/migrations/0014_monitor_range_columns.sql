-- A monitor's summaries, charts and response times read a range of its hours or beats. The
-- rows of one monitor lie scattered over the table (every monitor writes at every moment), so
-- reading them row by row costs one table page per row; with the columns those reads add up
-- in the index, a range comes from consecutive index pages. The beats' index keeps its name
-- and its leading columns, so every query that used it still does.
DROP INDEX idx_monitor_beats_monitor;
CREATE INDEX idx_monitor_beats_monitor ON monitor_beats
  (monitor_id, checked_at DESC, status, total_ms, dns_ms, connect_ms, tls_ms, ttfb_ms);
CREATE INDEX idx_monitor_hours_counts ON monitor_hours (monitor_id, hour, checks, up, degraded, down);
