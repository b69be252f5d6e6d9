-- The log itself (QV-RS.LOG) into the table protokoll, one line a row, and
-- the view log_werte with the date as YYYY-MM-DD (tag) and the whole value
-- (grad): from column 61 to the degree sign (the byte 0xF8), so the sign
-- and the hundreds are kept. Only lines of the record's form are rows of
-- the view: a torn or odd line is left out, never read as 0. A value
-- below -273.15 (a failed reading among the five) is NULL. Run again, it
-- replaces both in one transaction, so the data is there once. A missing
-- or empty QV-RS.LOG changes nothing and ends sqlite3 with an error line.
.bail on
BEGIN;
DROP VIEW IF EXISTS log_werte;
DROP TABLE IF EXISTS protokoll;
CREATE TABLE protokoll (zeile BLOB);
.separator "\t" "\n"
.import QV-RS.LOG protokoll
CREATE TEMPORARY TABLE pruefung (
  ok INTEGER CONSTRAINT "QV-RS.LOG ist leer: protokoll bleibt, wie es ist" CHECK (ok));
INSERT INTO pruefung SELECT count(*) > 0 FROM protokoll;
CREATE VIEW log_werte AS
  SELECT substr(kopf, 14, 4) || '-' || substr(kopf, 11, 2) || '-' || substr(kopf, 8, 2) AS tag,
         substr(kopf, 34, 8) AS uhrzeit,
         CASE WHEN CAST(feld AS REAL) >= -273.15 THEN CAST(feld AS REAL) END AS grad
  FROM (SELECT CAST(substr(b, 1, f - 1) AS TEXT) AS kopf, CAST(substr(b, 61, f - 61) AS TEXT) AS feld,
               substr(b, f + 1) AS rest
        FROM (SELECT CAST(zeile AS BLOB) AS b, instr(CAST(zeile AS BLOB), X'F8') AS f FROM protokoll))
  WHERE kopf GLOB 'Datum: [0-3][0-9].[01][0-9].[0-9][0-9][0-9][0-9]       Uhrzeit: [0-2][0-9]:[0-5][0-9]:[0-5][0-9]       Temperatur: *'
    AND ltrim(feld, ' ') GLOB '*[0-9].[0-9][0-9]' AND ltrim(feld, ' ') NOT GLOB '?*[^0-9.]*'
    AND substr(ltrim(feld, ' '), 1, 1) GLOB '[-0-9]' AND rest IN (X'43', X'430D');
COMMIT;
