-- Loads a /C export (werte.csv in the current directory) into the table
-- messwerte: the local time as a DATETIME (zeitpunkt), the whole value as
-- a DECIMAL (grad), NULL for a failed reading. The view tagesextreme holds
-- each day's smallest and largest value. Run again, it replaces the table
-- at once (a new one is filled beside it, then the two swap names), so
-- the data is there once and a failed load keeps the old table. A missing
-- werte.csv, or one that is no /C export (no header zeitpunkt,grad) or
-- holds no record, changes nothing and ends the client with an error line
-- that says why. The file is read as text first: LOAD DATA LOCAL turns a
-- value it cannot convert into a warning and a 0, never an error.
--   mariadb --local-infile=1 --skip-print-query-on-error DATABASE <csv.sql
CREATE TEMPORARY TABLE neu (zeile INT AUTO_INCREMENT PRIMARY KEY, zeitpunkt VARCHAR(19), grad VARCHAR(8));
LOAD DATA LOCAL INFILE 'werte.csv' INTO TABLE neu CHARACTER SET ascii
  FIELDS TERMINATED BY ',' LINES TERMINATED BY '\r\n' (zeitpunkt, grad);
DELIMITER //
BEGIN NOT ATOMIC
  IF NOT EXISTS (SELECT 1 FROM neu WHERE zeile = 1 AND zeitpunkt = 'zeitpunkt' AND grad = 'grad')
     OR NOT EXISTS (SELECT 1 FROM neu WHERE zeile > 1) THEN
    SIGNAL SQLSTATE '45000'
      SET MESSAGE_TEXT = 'werte.csv ist kein /C-Export mit Messwerten: messwerte bleibt, wie sie ist';
  END IF;
END//
DELIMITER ;
DROP TABLE IF EXISTS messwerte_neu, messwerte_alt;
CREATE TABLE messwerte_neu (zeitpunkt DATETIME NOT NULL, grad DECIMAL(7, 2));
INSERT INTO messwerte_neu SELECT zeitpunkt, NULLIF(grad, '') FROM neu WHERE zeile > 1 ORDER BY zeile;
CREATE TABLE IF NOT EXISTS messwerte LIKE messwerte_neu;
RENAME TABLE messwerte TO messwerte_alt, messwerte_neu TO messwerte;
DROP TABLE messwerte_alt;
CREATE OR REPLACE VIEW tagesextreme AS
  SELECT DATE(zeitpunkt) AS tag, MIN(grad) AS kleinster, MAX(grad) AS groesster
  FROM messwerte GROUP BY DATE(zeitpunkt);
