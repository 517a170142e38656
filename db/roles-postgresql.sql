-- Roles for a shared PostgreSQL delivery database (after db/schema.sql):
--   the desk's role, for development against a server started with --auth none only: a desk
--   signed in to the server holds no database credentials at all (the server runs the screen's
--   queries for it). The role reads FILIAL, the branch list of the screen, and nothing else,
--   with few sessions, a short statement limit, a small temporary-file limit and no temporary
--   tables, so that a desk's credentials can neither fill the database's slots nor its disk;
--   the application server's role reads what the server serves (FILIAL, COMPANHIA, DELIVERY and,
--   when the table is there, USUARIO) and writes nothing. Adding or changing users
--   (delivery-appserver --set-user) writes USUARIO: run it with the tables' owner or an admin
--   role, never with this one.
--
-- Run it as a superuser (the desk's temp_file_limit needs one, or a role granted SET on that
-- parameter), once per database; running it again sets both roles' rights back to these:
--
--   psql "postgresql://owner@dbhost/delivery" -f db/roles-postgresql.sql
--   psql "postgresql://owner@dbhost/delivery" -c '\password delivery_desk'
--   psql "postgresql://owner@dbhost/delivery" -c '\password delivery_server'
--
-- The names are delivery_desk and delivery_server unless given: -v desk_role=NAME
-- -v server_role=NAME. No password is set here: give each role one with \password (it is then
-- never on a command line), or use another method of pg_hba.conf.
\set ON_ERROR_STOP on
\if :{?desk_role}
\else
\set desk_role delivery_desk
\endif
\if :{?server_role}
\else
\set server_role delivery_server
\endif

SELECT format('CREATE ROLE %I LOGIN', name)
  FROM (VALUES (:'desk_role'), (:'server_role')) AS wanted(name)
 WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = name) \gexec

-- Their sessions start read-only: a fence behind their rights (the desk and the server also set
-- their own sessions read-only).
ALTER ROLE :"desk_role" SET default_transaction_read_only = on;
-- The desk's sessions are few and short: its one query is a branch look-up.
ALTER ROLE :"desk_role" CONNECTION LIMIT 10;
ALTER ROLE :"desk_role" SET statement_timeout = '5s';
ALTER ROLE :"desk_role" SET temp_file_limit = '1MB';
ALTER ROLE :"server_role" SET default_transaction_read_only = on;
-- The server's calls need, besides read-only, a statement limit of a minute, a lock wait of its
-- --lock-timeout (5 s unless given: set the same here when it is given) and timestamps as ISO text
-- (YYYY-MM-DD HH:MM:SS, which it reads them as). When its sessions start with all four, as
-- these lines set them, each call is its statement alone; otherwise each call first sends a
-- statement setting them for its own transaction, which costs the database about a quarter of
-- a call. Behind a pooler these hold on every server connection, all of them this role's,
-- unless another client of the same role changes them with SET.
ALTER ROLE :"server_role" SET statement_timeout = '60s';
ALTER ROLE :"server_role" SET lock_timeout = '5s';
ALTER ROLE :"server_role" SET DateStyle = 'ISO, MDY';
-- Its names resolve in the system catalog and the tables' schema alone, never in a temporary
-- schema first; its statements also name the tables' schema, so that a session's search_path
-- does not change what they read.
ALTER ROLE :"server_role" SET search_path = pg_catalog, public;

SELECT format('GRANT CONNECT ON DATABASE %I TO %I, %I', current_database(), :'desk_role',
              :'server_role') \gexec
-- Temporary tables are every role's through PUBLIC unless taken back; the desk gets none.
SELECT format('REVOKE TEMPORARY ON DATABASE %I FROM PUBLIC, %I', current_database(),
              :'desk_role') \gexec
GRANT USAGE ON SCHEMA public TO :"desk_role", :"server_role";
REVOKE ALL ON ALL TABLES IN SCHEMA public FROM :"desk_role", :"server_role";

GRANT SELECT ON FILIAL TO :"desk_role";
GRANT SELECT ON FILIAL, COMPANHIA, DELIVERY TO :"server_role";
SELECT format('GRANT SELECT ON USUARIO TO %I', :'server_role')
 WHERE to_regclass('usuario') IS NOT NULL \gexec
