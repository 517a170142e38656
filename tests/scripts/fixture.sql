-- A small database for the automation scripts: two branches of our own plus one that holds
-- no delivery, a few airlines, and deliveries of November 2026 around the period's edges.
INSERT INTO FILIAL (CDFILIAL, NMFILIAL) VALUES ('0001', 'Guarulhos');
INSERT INTO FILIAL (CDFILIAL, NMFILIAL) VALUES ('0002', 'Congonhas');
INSERT INTO FILIAL (CDFILIAL, NMFILIAL) VALUES ('0003', 'Galeão');

INSERT INTO COMPANHIA (CDCIA, SGCIA, NMCIA) VALUES ('0010', 'AB', 'Aerolinhas Brasil');
INSERT INTO COMPANHIA (CDCIA, SGCIA, NMCIA) VALUES ('0020', 'CEL', 'Céu Celeste Linhas Aéreas');
INSERT INTO COMPANHIA (CDCIA, SGCIA, NMCIA) VALUES ('0030', 'IG', 'Iguaçu Linhas Aéreas');
INSERT INTO COMPANHIA (CDCIA, SGCIA, NMCIA) VALUES ('0040', 'PN', 'Pantanal Aviação');

-- Branch 0001, November 2026.
INSERT INTO DELIVERY VALUES ('0001', '0010', '1001', '3301', 'GRU-BSB', '2026-11-01 00:00:00', '1');
INSERT INTO DELIVERY VALUES ('0001', '0010', '1002', '3302', 'GRU-GIG', '2026-11-10 14:00:00', '2');
INSERT INTO DELIVERY VALUES ('0001', '0010', '1003', '3303', 'GRU-SSA', '2026-11-20 09:30:00', '3');
INSERT INTO DELIVERY VALUES ('0001', '0020', '2001', '710', 'GRU-POA', '2026-11-30 23:59:00', '1');
INSERT INTO DELIVERY VALUES ('0001', '0020', '20020000123', '711', 'GRU-REC', '2026-11-15 08:00:00', '2');
INSERT INTO DELIVERY VALUES ('0001', '0030', '3001', '90', 'GRU-IGU', '2026-11-05 10:00:00', '4');
-- Outside the period: the day after and the day before.
INSERT INTO DELIVERY VALUES ('0001', '0040', '4001', '55', 'GRU-CGR', '2026-12-01 00:00:00', '1');
INSERT INTO DELIVERY VALUES ('0001', '0040', '4002', '56', 'GRU-CGR', '2026-10-31 23:59:59', '1');
-- Another branch: never shown for 0001.
INSERT INTO DELIVERY VALUES ('0002', '0040', '5001', '77', 'CGH-SDU', '2026-11-12 12:00:00', '1');
INSERT INTO DELIVERY VALUES ('0002', '0010', '5002', '78', 'CGH-BSB', '2026-11-13 12:00:00', '2');

-- January 2027, branch 0001, apart from November so that November's lists stay as they are:
-- one number under two airlines (the second in a situation that is a letter), and a delivery
-- of an airline with no name on file and no flight number, whose description comes back empty
-- and whose situation is empty.
INSERT INTO COMPANHIA (CDCIA, SGCIA, NMCIA) VALUES ('0050', 'SN', '');
INSERT INTO DELIVERY VALUES ('0001', '0010', '7001', '3310', 'GRU-BSB', '2027-01-05 10:00:00', '1');
INSERT INTO DELIVERY VALUES ('0001', '0030', '7001', '92', 'GRU-IGU', '2027-01-06 10:00:00', 'X');
INSERT INTO DELIVERY VALUES ('0001', '0050', '7002', NULL, 'GRU-CNF', '2027-01-07 10:00:00', '');
