-- Loads a /C export, given on psql's standard input, into the table
-- messwerte: the local time as a timestamp (zeitpunkt), the whole value as
-- a number (grad), NULL for a failed reading. The view tagesextreme holds
-- each day's smallest and largest value. Run again, it replaces both in
-- one transaction, so the data is there once, and a failed load keeps the
-- old table.
--   psql -d DATABASE -f csv.sql <werte.csv
\set ON_ERROR_STOP on
BEGIN;
DROP VIEW IF EXISTS tagesextreme;
DROP TABLE IF EXISTS messwerte;
CREATE TABLE messwerte (zeitpunkt timestamp NOT NULL, grad numeric(7, 2));
\copy messwerte FROM pstdin WITH (FORMAT csv, HEADER true)
CREATE VIEW tagesextreme AS
  SELECT zeitpunkt::date AS tag, min(grad) AS kleinster, max(grad) AS groesster
  FROM messwerte GROUP BY zeitpunkt::date;
COMMIT;
