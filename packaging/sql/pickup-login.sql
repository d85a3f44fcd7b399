-- The station's own login on the event's SQL Server: it may read what a
-- pickup reads (the registrations, groups, races and race types, and the
-- event's settings in tbConfig) and write the two columns of a stamp,
-- nothing else. Run once, as an administrator, after the tables exist;
-- the password comes from the environment, never from the command line:
--   DESK_PASSWORD='...' sqlcmd -S sql01 -U sa -i pickup-login.sql
-- (sqlcmd reads a scripting variable from the environment variable of the
-- same name). Then put the same user and password in
-- /etc/xdg/pickup-station/pickup-station.ini (User=pickup.desk).

CREATE LOGIN [pickup.desk] WITH PASSWORD = N'$(DESK_PASSWORD)', DEFAULT_DATABASE = Maratona, CHECK_POLICY = ON;
GO
USE Maratona;
GO
CREATE USER [pickup.desk] FOR LOGIN [pickup.desk];
GO
GRANT SELECT ON dbo.tbMaratonas_Inscricoes TO [pickup.desk];
GRANT SELECT ON dbo.tbMaratonas_Grupos TO [pickup.desk];
GRANT SELECT ON dbo.tbMaratonas_Provas TO [pickup.desk];
GRANT SELECT ON dbo.tbMaratonas_Provas_Tipos TO [pickup.desk];
GRANT SELECT ON dbo.tbConfig TO [pickup.desk];
GRANT UPDATE (pickup_code_checked, pickup_token) ON dbo.tbMaratonas_Inscricoes TO [pickup.desk];
GRANT UPDATE (pickup_code_checked, pickup_token) ON dbo.tbMaratonas_Grupos TO [pickup.desk];
GO
