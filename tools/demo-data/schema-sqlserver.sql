-- Tables of the pickup desk, as the station reads and stamps them, for a SQL
-- Server event database (catalog "Maratona"). Run once in an empty catalog:
--   sqlcmd -S server -d Maratona -i schema-sqlserver.sql
-- The station writes pickup_code_checked, always with GETDATE(), and beside it
-- pickup_token, the mark of the desk's attempt that stamped the row: a desk
-- whose connection failed before the stamp's answer came reads it back to
-- tell its own stamp from another desk's. On an older database without the
-- column, add it as below; the station works without it, less exactly (see
-- the README).
--   ALTER TABLE tbMaratonas_Grupos ADD pickup_token NVARCHAR(36) NULL;
--   ALTER TABLE tbMaratonas_Inscricoes ADD pickup_token NVARCHAR(36) NULL;

CREATE TABLE tbMaratonas_Provas_Tipos (
    prova_tipo_id INT NOT NULL PRIMARY KEY,
    descrit NVARCHAR(100) NULL
);

CREATE TABLE tbMaratonas_Provas (
    prova_id INT NOT NULL PRIMARY KEY,
    descrit NVARCHAR(200) NULL,
    prova_tipo_id INT NULL REFERENCES tbMaratonas_Provas_Tipos (prova_tipo_id)
);

CREATE TABLE tbMaratonas_Grupos (
    grupo_id INT NOT NULL PRIMARY KEY,
    descrit NVARCHAR(200) NULL,
    pickup_code NVARCHAR(50) NULL,
    pickup_code_checked DATETIME NULL,
    pickup_token NVARCHAR(36) NULL,
    validade DATETIME NULL
);

CREATE TABLE tbMaratonas_Inscricoes (
    inscricao_id INT NOT NULL PRIMARY KEY,
    anulado INT NULL,
    nome_union NVARCHAR(200) NULL,
    data_nascimento DATE NULL,
    email NVARCHAR(200) NULL,
    dorsal_no INT NULL,
    pickup_code NVARCHAR(50) NULL,
    pickup_code_checked DATETIME NULL,
    pickup_token NVARCHAR(36) NULL,
    validade DATETIME NULL,
    prova_id INT NULL REFERENCES tbMaratonas_Provas (prova_id),
    grupo_id INT NULL REFERENCES tbMaratonas_Grupos (grupo_id)
);

CREATE TABLE tbConfig (
    variavel NVARCHAR(100) NOT NULL,
    valor NVARCHAR(400) NULL,
    module_id INT NOT NULL
);

CREATE INDEX ix_inscricoes_pickup_code ON tbMaratonas_Inscricoes (pickup_code);
CREATE INDEX ix_inscricoes_grupo_id ON tbMaratonas_Inscricoes (grupo_id);
CREATE INDEX ix_grupos_pickup_code ON tbMaratonas_Grupos (pickup_code);
-- The desk's progress figure: registrations within their validity, and the
-- unstamped and the cancelled ones among them, each counted on one index range.
CREATE INDEX ix_inscricoes_validade ON tbMaratonas_Inscricoes (validade);
CREATE INDEX ix_inscricoes_por_entregar ON tbMaratonas_Inscricoes (validade, pickup_code_checked)
    WHERE pickup_code_checked IS NULL;
CREATE INDEX ix_inscricoes_anuladas ON tbMaratonas_Inscricoes (validade, anulado, pickup_code_checked)
    WHERE anulado <> 0;
-- The desks' event copies: what was stamped since their last reading.
CREATE INDEX ix_inscricoes_entregues ON tbMaratonas_Inscricoes (pickup_code_checked);

INSERT INTO tbConfig (variavel, valor, module_id) VALUES ('FXFontName', 'Carlito', 3);
INSERT INTO tbConfig (variavel, valor, module_id) VALUES ('FXFontSize', '12', 3);
