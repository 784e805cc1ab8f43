-- The endpoint summary of saved rows is brought up to date once per saved batch, by the
-- program, instead of by a trigger for each row (which cost about a sixth of a batch's time).
DROP TRIGGER IF EXISTS exchanges_endpoint_insert;
