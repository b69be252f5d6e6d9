-- The /N export (werte.txt) into the table werte, and the view messungen
-- with the date as YYYY-MM-DD and the value as a REAL. sqlite3 splits the
-- rows at LF and keeps the CR, which the view trims away.
CREATE TABLE werte (datum TEXT, uhrzeit TEXT, wert TEXT);
.separator ";" "\n"
.import werte.txt werte
CREATE VIEW messungen AS
  SELECT substr(datum, 7, 4) || '-' || substr(datum, 4, 2) || '-' || substr(datum, 1, 2) AS tag,
         uhrzeit,
         CAST(REPLACE(TRIM(wert, ' ' || char(13)), ',', '.') AS REAL) AS grad
  FROM werte;
