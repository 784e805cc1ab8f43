-- The full-text index no longer merges its segments inside the writing statements: a merge
-- started by a prune or an indexing transaction could rewrite a whole level at once and hold
-- every other writer for seconds. The program merges in small steps of its own, each in a
-- transaction of its own, on the indexer's turn among the writers.
INSERT INTO exchange_search (exchange_search, rank) VALUES ('automerge', 0);
-- Those steps merge a level once 16 of its segments are there, as automatic merging did.
INSERT INTO exchange_search (exchange_search, rank) VALUES ('usermerge', 16);
-- A level is merged for its deletions once half of its documents are gone: such a merge
-- writes at least as much as it reads past, so a step of a few pages stays short (a level
-- whose documents were all gone would be read through in one step with nothing written;
-- retention removes the oldest documents a run at a time, and a prune that leaves no indexed
-- exchange empties the index at once instead).
INSERT INTO exchange_search (exchange_search, rank) VALUES ('deletemerge', 50);
