CREATE VIRTUAL TABLE exchange_search USING fts5(
  content,
  content = '',
  contentless_delete = 1,
  tokenize = 'unicode61 remove_diacritics 2'
);

-- Index the exchanges stored before the search existed. Later exchanges get their
-- documents from the program.
INSERT INTO exchange_search (rowid, content)
SELECT sequence,
       method || ' ' || host || path || char(10)
       || request_headers || char(10)
       || response_headers || char(10)
       || CASE WHEN request_media_kind IN ('json', 'xml', 'html', 'text', 'form')
               THEN coalesce(substr(CAST(request_body AS TEXT), 1, 65536), '')
               ELSE '' END
       || char(10)
       || CASE WHEN response_media_kind IN ('json', 'xml', 'html', 'text', 'form')
               THEN coalesce(substr(CAST(response_body AS TEXT), 1, 65536), '')
               ELSE '' END
FROM exchanges;
