-- Why a side's inline copy holds the raw bytes although the side names a content coding (the
-- data was damaged, or no decoder knows the coding); empty when the copy was decoded or there
-- was nothing to undo.
ALTER TABLE exchanges ADD COLUMN request_body_undecoded TEXT NOT NULL DEFAULT '';
ALTER TABLE exchanges ADD COLUMN response_body_undecoded TEXT NOT NULL DEFAULT '';
