-- The /N export (werte.txt) into the table werte, and the view messungen
-- with the date as YYYY-MM-DD (tag) and the value as a REAL (grad).
-- sqlite3 splits the rows at LF and keeps the CR, which the view trims.
-- A value that holds a '.' came from a log value of -100 or below (a
-- failed reading among the five): it is NULL. Run again, it replaces
-- both in one transaction, so the data is there once. A missing or empty
-- werte.txt changes nothing and ends sqlite3 with an error line.
.bail on
BEGIN;
DROP VIEW IF EXISTS messungen;
DROP TABLE IF EXISTS werte;
CREATE TABLE werte (datum TEXT, uhrzeit TEXT, wert TEXT);
.separator ";" "\n"
.import werte.txt werte
CREATE TEMPORARY TABLE pruefung (
  ok INTEGER CONSTRAINT "werte.txt ist leer: werte bleibt, wie sie ist" CHECK (ok));
INSERT INTO pruefung SELECT count(*) > 0 FROM werte;
CREATE VIEW messungen AS
  SELECT substr(datum, 7, 4) || '-' || substr(datum, 4, 2) || '-' || substr(datum, 1, 2) AS tag,
         uhrzeit,
         CASE WHEN instr(wert, '.') = 0
              THEN CAST(REPLACE(TRIM(wert, ' ' || char(13)), ',', '.') AS REAL) END AS grad
  FROM werte;
COMMIT;
