-- Loads a /C export, given on psql's standard input, into the table
-- messwerte: the local time as a timestamp (zeitpunkt), the whole value as
-- a number (grad), NULL for a failed reading. The view tagesextreme holds
-- each day's smallest and largest value. Run again, it replaces both in
-- one transaction, so the data is there once, and a failed load keeps the
-- old table. An input that is no /C export (no header zeitpunkt,grad) or
-- holds no record (an empty input, or the export of an empty log) changes
-- nothing and ends psql with an error line that says why.
--   psql -d DATABASE -f csv.sql <werte.csv
\set ON_ERROR_STOP on
\set VERBOSITY terse
BEGIN;
CREATE TEMPORARY TABLE neu (zeitpunkt timestamp NOT NULL, grad numeric(7, 2)) ON COMMIT DROP;
\copy neu FROM pstdin WITH (FORMAT csv, HEADER match)
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM neu) THEN
    RAISE EXCEPTION 'die Eingabe hält keinen Messwert: messwerte bleibt, wie sie ist';
  END IF;
END $$;
DROP VIEW IF EXISTS tagesextreme;
DROP TABLE IF EXISTS messwerte;
CREATE TABLE messwerte (zeitpunkt timestamp NOT NULL, grad numeric(7, 2));
INSERT INTO messwerte SELECT zeitpunkt, grad FROM neu;
CREATE VIEW tagesextreme AS
  SELECT zeitpunkt::date AS tag, min(grad) AS kleinster, max(grad) AS groesster
  FROM messwerte GROUP BY zeitpunkt::date;
COMMIT;
