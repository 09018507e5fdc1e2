// Tables of redaction cases: each credential shape, its near misses, and the way matches are
// replaced (a plain assignment as a whole, otherwise the value only; a URL keeps user, host and
// path; a private key from BEGIN through END; line breaks always stay).
#include "core/ai/redact.h"

#include <gtest/gtest.h>

#include <QString>

namespace pellwyn::ai {
namespace {

struct RedactCase {
    const char* name;
    QString input;
    QString expected;
};

void PrintTo(const RedactCase& c, std::ostream* os) {
    *os << c.name;
}

QString repeat(QChar c, int n) {
    return QString(n, c);
}
QString alnum(int n) {
    static const QString chars =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QString out;
    for (int i = 0; i < n; ++i) out.append(chars.at(i % chars.size()));
    return out;
}

const QString R = QStringLiteral("[REDACTED]");

const RedactCase kCases[] = {
    // Nothing secret-like: the same characters come back.
    {"empty", "", ""},
    {"plain_command", "git status --short", "git status --short"},
    {"unicode_text", QStringLiteral("ls ~/Документы ❯ λ"), QStringLiteral("ls ~/Документы ❯ λ")},
    {"token_word_without_value", "echo token", "echo token"},

    // 1. key/token/bearer/auth assignments: 16 key-like characters are needed.
    {"api_key_16", "api_key=" + alnum(16), R},
    {"api_key_15", "curl api_key=" + alnum(15), "curl api_key=" + alnum(15)},
    // ...but at the start of the text the line rule (12) takes any value.
    {"api_key_15_at_text_start", "api_key=" + alnum(15), R},
    {"apikey_colon_spaces", "export apikey : " + alnum(20) + " && run", "export " + R + " && run"},
    {"api_secret_quoted", "api-secret=\"" + alnum(16) + "\" next", R + " next"},
    {"token_upper_case", "TOKEN=" + alnum(16), R},
    {"token_single_quotes", "token: '" + alnum(18) + "'", R},
    {"bearer_colon", "Bearer:" + QStringLiteral("abc/def+ghi.jkl=mno_"), R},
    {"auth_mixed_case", "AuTh=" + alnum(16) + " tail", R + " tail"},
    {"token_value_stops_at_other_char", "token=" + alnum(16) + "!rest", R + "!rest"},

    // 2. AWS access key ID: exactly the 20 characters, case as written.
    {"aws_key_id", "id AKIAIOSFODNN7EXAMPLE", "id " + R},
    {"aws_key_id_followed", "AKIAIOSFODNN7EXAMPLEXYZ", R + "XYZ"},
    {"aws_key_id_too_short", "AKIAIOSFODNN7EXAMPL", "AKIAIOSFODNN7EXAMPL"},
    {"aws_key_id_lower_case", "akiaiosfodnn7example", "akiaiosfodnn7example"},
    {"aws_key_id_lower_in_body", "AKIAIOSFODNN7EXAMPLe", "AKIAIOSFODNN7EXAMPLe"},

    // 3. AWS secret access key and session token assignments: 20 non-blank characters.
    {"aws_secret_20", "aws_secret_access_key=" + alnum(19) + "/", R},
    {"aws_secret_19", "aws_secret_access_key=" + alnum(19), "aws_secret_access_key=" + alnum(19)},
    {"aws_session_token_upper_quoted", "AWS_SESSION_TOKEN = \"" + alnum(10) + "!!!!!!!!!!\"", R},

    // 4. GitHub tokens.
    {"github_ghp_36", "push ghp_" + alnum(36), "push " + R},
    {"github_gho_with_underscores", "gho_" + repeat(u'_', 4) + alnum(32), R},
    {"github_ghs_ghr_ghu", "ghs_" + alnum(36) + " ghr_" + alnum(40) + " ghu_" + alnum(36),
     R + " " + R + " " + R},
    {"github_35", "ghp_" + alnum(35), "ghp_" + alnum(35)},
    {"github_other_type_letter", "gha_" + alnum(36), "gha_" + alnum(36)},
    {"github_upper_case_prefix", "GHP_" + alnum(36), "GHP_" + alnum(36)},
    {"github_fine_grained", "github_pat_" + alnum(22) + "_" + alnum(59), R},

    // 5. GitLab personal access token.
    {"gitlab_20", "glpat-" + alnum(18) + "-_", R},
    {"gitlab_19", "glpat-" + alnum(19), "glpat-" + alnum(19)},

    // 6. Anthropic key (hyphens and underscores allowed in the body).
    {"anthropic_key", "sk-ant-api03-" + alnum(30) + "-_x", R},
    {"anthropic_key_19", "sk-ant-" + alnum(19), "sk-ant-" + alnum(19)},

    // 7. OpenAI-style keys.
    {"openai_20", "sk-" + alnum(20), R},
    {"openai_19", "sk-" + alnum(19), "sk-" + alnum(19)},
    {"openai_stops_at_underscore", "sk-" + alnum(20) + "_tail", R + "_tail"},
    {"openai_underscore_too_early", "sk-" + alnum(10) + "_" + alnum(10),
     "sk-" + alnum(10) + "_" + alnum(10)},
    {"openai_project_key", "sk-proj-" + alnum(20) + "-" + alnum(10) + "_" + alnum(10), R},
    {"openai_upper_prefix", "SK-" + alnum(20), "SK-" + alnum(20)},

    // 8. Stripe secret and restricted keys (publishable keys are public).
    {"stripe_live", "sk_live_" + alnum(10), R},
    {"stripe_test_restricted", "rk_test_" + alnum(24), R},
    {"stripe_9", "sk_test_" + alnum(9), "sk_test_" + alnum(9)},
    {"stripe_publishable", "pk_live_" + alnum(24), "pk_live_" + alnum(24)},

    // 9. PEM private key: the block from BEGIN through END is one marker.
    {"pem_rsa", "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----",
     R},
    {"pem_plain_without_end", "x\n-----BEGIN PRIVATE KEY-----\n" + alnum(64) + "\n$ ls",
     "x\n" + R + "\n$ ls"},
    {"pem_openssh", "-----BEGIN OPENSSH PRIVATE KEY-----", R},
    {"pem_ec_dsa", "-----BEGIN EC PRIVATE KEY----- -----BEGIN DSA PRIVATE KEY-----", R + " " + R},
    {"pem_public_key", "-----BEGIN PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----"},
    {"pem_lower_case", "-----begin private key-----", "-----begin private key-----"},

    // 10. password-like assignments: 4 non-blank characters are needed.
    {"password_4", "password=abcd", R},
    {"password_3", "login password=abc", "login password=abc"},
    {"password_3_at_text_start", "password=abc", R},
    {"password_upper_quoted", "mysql -u root PASSWORD: 'hunter2'", "mysql -u root " + R},
    {"pwd_path", "pwd: /home/user", R},
    {"pwd_short_path", "pwd: /tm", "pwd: /tm"},
    {"passwd_value_with_blank", "passwd = ab cd", "passwd = ab cd"},
    {"credential_inside_word_keeps_name", "mycredential=s3cr3t!", "mycredential=" + R},

    // 11. Database URL credentials: the password; scheme, user and everything after "@" stay.
    {"postgres_url", "psql postgres://admin:pa55w0rd@db.example.com:5432/app?ssl=1",
     "psql postgres://admin:" + R + "@db.example.com:5432/app?ssl=1"},
    {"mongodb_url_upper", "MONGODB://u:p@host/db", "MONGODB://u:" + R + "@host/db"},
    {"redis_url_without_password", "redis://cache.example.com:6379/0",
     "redis://cache.example.com:6379/0"},

    // 12. Environment-style assignment at the start of the text or of a line: name and value
    //     become one marker; the line break and the indentation before it stay.
    {"env_line_start_of_text", "SECRET_KEY=abc", R},
    {"env_second_line_keeps_line_break", "echo hi\nSECRET_KEY=abc\nls", "echo hi\n" + R + "\nls"},
    {"env_blank_lines_kept", "a\n\n  API_KEY_ID = x", "a\n\n  " + R},
    {"env_lower_case_path_is_not_secret", "cd /\nprivate_key_file=~/.ssh/id",
     "cd /\nprivate_key_file=~/.ssh/id"},
    {"env_mid_line_short_value", "echo SECRET_KEY=abc", "echo SECRET_KEY=abc"},
    {"env_mid_line_keeps_name", "echo SECRET_KEY=abcd", "echo SECRET_KEY=" + R},
    {"env_crlf_setting", "x\r\nAUTH_MODE=on", "x\r\nAUTH_MODE=on"},
    {"env_crlf", "x\r\nAUTH_CODE=Zx81kq", "x\r\n" + R},

    // Several patterns in one text, each applied to the previous result.
    {"mixed", "token=" + alnum(16) + " AKIAIOSFODNN7EXAMPLE password=abcd", R + " " + R + " " + R},
};

class RedactTable : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTable, ReplacesExactlyTheSecret) {
    const RedactCase& c = GetParam();
    EXPECT_EQ(redact(c.input).toStdString(), c.expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Cases, RedactTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Made-up values in each vendor's documented shape: obviously fake, built at run time.
QString cycle(const char* alphabet, int n) {
    const QString chars = QString::fromLatin1(alphabet);
    QString out;
    for (int i = 0; i < n; ++i) out.append(chars.at(i % chars.size()));
    return out;
}
QString hex(int n) {
    return cycle("0123456789abcdef", n);
}
QString upper(int n) {
    return cycle("EXAMPLE0123456789", n);
}
QString mixed(int n) {
    return cycle("EXAMPLEexample0123456789", n);
}

// Tokens recognisable on their own: the token goes, everything around it stays.
const RedactCase kTokenCases[] = {
    {"aws_temporary_key_id", "key id ASIA" + upper(16) + " ok", "key id " + R + " ok"},
    {"aws_key_id_inside_word", "XAKIA" + upper(16), "XAKIA" + upper(16)},
    {"slack_bot_token", "SLACK_BOT=xoxb-" + hex(12) + "-" + hex(13) + "-" + mixed(24),
     "SLACK_BOT=" + R},
    {"slack_user_token_in_text", "using xoxp-" + hex(12) + "-" + hex(12) + " now",
     "using " + R + " now"},
    {"slack_token_too_short", "xoxb-12345", "xoxb-12345"},
    {"slack_shortest_token", "x xoxb-" + hex(10), "x " + R},
    {"stripe_shortest_key", "sk_live_" + mixed(10), R},
    {"slack_webhook",
     "curl -X POST https://hooks.slack.com/services/T0EXAMPLE/B0EXAMPLE/" + mixed(24) +
         " -d @msg.json",
     "curl -X POST https://hooks.slack.com/services/" + R + " -d @msg.json"},
    {"google_api_key", "maps key AIza" + cycle("EXAMPLEexample_-0123", 35), "maps key " + R},
    {"google_api_key_short", "AIza" + mixed(30), "AIza" + mixed(30)},
    {"gitlab_runner_and_deploy", "glrt-" + mixed(20) + " gldt-" + mixed(20), R + " " + R},
    {"gitlab_routable_pat", "glpat-" + mixed(27) + ".01.0w" + hex(9) + " done", R + " done"},
    {"stripe_webhook_secret", "STRIPE_WH=whsec_" + mixed(32), "STRIPE_WH=" + R},
    {"hugging_face", "login hf_" + mixed(34), "login " + R},
    {"hugging_face_short", "hf_transformers", "hf_transformers"},
    {"pypi_token", "twine upload -u __token__ -p pypi-AgEIcHlwaS5vcmc" + mixed(60) + " dist/*",
     "twine upload -u __token__ -p " + R + " dist/*"},
    {"digitalocean", "doctl auth init -t dop_v1_" + hex(64), "doctl auth init -t " + R},
    {"digitalocean_short", "dop_v1_" + hex(10), "dop_v1_" + hex(10)},
    {"sendgrid", "SG." + mixed(22) + "." + mixed(43), R},
    {"sendgrid_near_miss", "SG.example.com", "SG.example.com"},
    {"npm_token", "token npm_" + mixed(36), "token " + R},
    {"npm_word", "npm_config_cache=/tmp/npm", "npm_config_cache=/tmp/npm"},
    {"jwt", "Cookie: session=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJFWEFNUExFIn0." + mixed(43),
     "Cookie: session=" + R},
    {"jwt_unsigned", "eyJhbGciOiJub25lIn0.eyJzdWIiOiJFWEFNUExFIn0.", R},
    {"jwt_header_only", "eyJhbGciOiJub25lIn0", "eyJhbGciOiJub25lIn0"},
    {"vault_token", "VAULT=hvs." + mixed(24), "VAULT=" + R},
    {"openai_key_after_word_char", "task-AddRetryLogicToClientFetchLoop",
     "task-AddRetryLogicToClientFetchLoop"},
    {"anthropic_inside_word", "mask-ant-" + mixed(24), "mask-ant-" + mixed(24)},
    {"sas_signature",
     "https://acct.blob.core.windows.net/c/f.txt?sv=2022-11-02&sp=r&sig=" + mixed(20) + "%2B" +
         mixed(20) + "%3D",
     "https://acct.blob.core.windows.net/c/f.txt?sv=2022-11-02&sp=r&sig=" + R},
    {"aws_presigned", "https://b.s3.amazonaws.com/k?X-Amz-Signature=" + hex(64) + "&x=1",
     "https://b.s3.amazonaws.com/k?X-Amz-Signature=" + R + "&x=1"},
};

// Secret-named assignments and options in the forms people type and programs print: the value
// goes, the name stays.
const RedactCase kNameCases[] = {
    // Values known by their place or their header; the names stay.
    {"mailgun_key", "MAILGUN_KEY=key-3ax6xnjp29jd6fds4gc373sgvjxteol0", "MAILGUN_KEY=" + R},
    {"kubernetes_secret_key_file",
     "  tls.key: LS0tLS1CRUdJTiBQUklWQVRFIEtFWS0tLS0tCk1JSUV2Zz==", "  tls.key: " + R},
    {"cookie_every_value", "Cookie: sid=9f8a7b6c5d4e3f2a1b0c; theme=dark; csrf=Xy7Zq9Wv3Ut5",
     "Cookie: sid=" + R + "; theme=dark; csrf=" + R},
    {"set_cookie_first_value", "Set-Cookie: sid=Ab12Cd34Ef56Gh78; Path=/; Max-Age=3600",
     "Set-Cookie: sid=" + R + "; Path=/; Max-Age=3600"},
    {"twilio_sid_and_secret",
     "twilio api:core:calls:list -u "
     "ACa1b2c3d4e5f60718293a4b5c6d7e8f90:9f8e7d6c5b4a39281706f5e4d3c2b1a0",
     "twilio api:core:calls:list -u ACa1b2c3d4e5f60718293a4b5c6d7e8f90:" + R},
    {"docker_user_and_group", "docker run -u 1000:1000 alpine", "docker run -u 1000:1000 alpine"},
    {"google_access_token_with_dots", "token ya29.c.c0ASRK0GZExample123_-def456.ghi789 x",
     "token " + R + " x"},
    {"openssl_pass_k", "openssl enc -aes-256-cbc -in a -out b -k S3cretPass!",
     "openssl enc -aes-256-cbc -in a -out b -k " + R},
    {"curl_insecure_k", "curl -k https://localhost:8443/", "curl -k https://localhost:8443/"},
    {"echo_into_sudo_stdin", "echo 'Hunter2pass' | sudo -S apt-get update",
     "echo '" + R + "' | sudo -S apt-get update"},
    {"echo_into_sudo_tee", "echo hello | sudo tee /etc/motd", "echo hello | sudo tee /etc/motd"},
    {"htpasswd_batch", "htpasswd -bc /etc/nginx/.htpasswd admin Adm1nPass",
     "htpasswd -bc /etc/nginx/.htpasswd admin " + R},
    {"htpasswd_without_batch", "htpasswd -c /etc/nginx/.htpasswd admin",
     "htpasswd -c /etc/nginx/.htpasswd admin"},
    {"rabbitmq_add_user", "rabbitmqctl add_user deploy D3ployPass",
     "rabbitmqctl add_user deploy " + R},
    {"chpasswd", "echo \"bob:B0bSecret\" | sudo chpasswd",
     "echo \"bob:" + R + "\" | sudo chpasswd"},
    {"prompt_answer", "AWS Secret Access Key [None]: wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
     "AWS Secret Access Key [None]: " + R},
    {"prompt_default_answer", "Default region name [None]: eu-west-1",
     "Default region name [None]: eu-west-1"},
    {"unquoted_passphrase", "GPG_PASSPHRASE=correct horse battery staple", "GPG_PASSPHRASE=" + R},
    {"passphrase_before_command", "GPG_PASSPHRASE=correct gpg --batch -d f.gpg",
     "GPG_PASSPHRASE=" + R + " gpg --batch -d f.gpg"},
    {"short_vendor_token_after_plain_name", "api_key: sk-abc123XYZ", "api_key: " + R},
    {"export_github_token", "export GITHUB_TOKEN=ghp_" + mixed(36), "export GITHUB_TOKEN=" + R},
    {"export_secret_key", "export SECRET_KEY=s3cr3t-EXAMPLE-value", "export SECRET_KEY=" + R},
    {"export_quoted_value", "export DB_PASSWORD='Ex4mple pass'", "export DB_PASSWORD='" + R + "'"},
    {"fish_set_export", "set -gx DB_PASSWORD hunter2EXAMPLE", "set -gx DB_PASSWORD " + R},
    {"setenv", "setenv API_TOKEN Ex4mpleT0ken", "setenv API_TOKEN " + R},
    {"kubectl_from_literal",
     "kubectl create secret generic db --from-literal=DB_PASSWORD=Ex4mple-Pass",
     "kubectl create secret generic db --from-literal=DB_PASSWORD=" + R},
    {"env_command", "env API_TOKEN=abc123EXAMPLE ./deploy.sh",
     "env API_TOKEN=" + R + " ./deploy.sh"},
    {"mysql_attached_password", "mysql -u root -pS3cretEXAMPLE mydb",
     "mysql -u root -p" + R + " mydb"},
    {"mysql_prompted_password", "mysql -u root -p mydb", "mysql -u root -p mydb"},
    {"docker_login_p", "docker login -u ci -p Ex4mplePassw0rd registry.example.com",
     "docker login -u ci -p " + R + " registry.example.com"},
    {"docker_login_password_stdin", "docker login --password-stdin -u ci",
     "docker login --password-stdin -u ci"},
    {"sshpass_quoted", "sshpass -p 'Ex4mple pass' ssh deploy@host",
     "sshpass -p '" + R + "' ssh deploy@host"},
    {"ssh_port_after_sshpass", "sshpass -p Ex4mple ssh -p 2222 host",
     "sshpass -p " + R + " ssh -p 2222 host"},
    {"aws_configure_set",
     "aws configure set aws_secret_access_key wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
     "aws configure set aws_secret_access_key " + R},
    {"npm_config_set", "npm config set //registry.npmjs.org/:_authToken Ex4mple-0123-abcd",
     "npm config set //registry.npmjs.org/:_authToken " + R},
    {"npmrc_line", "//registry.npmjs.org/:_authToken=Ex4mple-0123-abcd",
     "//registry.npmjs.org/:_authToken=" + R},
    {"netrc_one_line", "machine api.example.com login deploy password Ex4mplePass",
     "machine api.example.com login deploy password " + R},
    {"netrc_password_line", "  password Ex4mplePass", "  password " + R},
    {"password_in_prose", "password must be longer", "password must be longer"},
    {"json_aws_credentials",
     "{\"SecretAccessKey\": \"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\", \"Expiration\": "
     "\"2030-01-01T00:00:00Z\"}",
     "{\"SecretAccessKey\": \"" + R + "\", \"Expiration\": \"2030-01-01T00:00:00Z\"}"},
    {"json_access_token",
     "{\"access_token\":\"Ex4mpleAccessT0ken\",\"token_type\":\"Bearer\",\"expires_in\":3600}",
     "{\"access_token\":\"" + R + "\",\"token_type\":\"Bearer\",\"expires_in\":3600}"},
    {"json_escaped_in_string", "\"{\\\"password\\\":\\\"Ex4mple\\\"}\"",
     "\"{\\\"password\\\":\\\"" + R + "\\\"}\""},
    {"yaml_client_secret", "  client_secret: Ex4mpleClientSecret0123", "  client_secret: " + R},
    {"yaml_multi_word_quoted", "  db_password: 'correct horse battery'",
     "  db_password: '" + R + "'"},
    {"yaml_plain_password_quoted", "  password: \"correct horse battery\"", "  " + R},
    {"php_arrow", "'password' => 'Ex4mple'", "'password' => '" + R + "'"},
    {"header_api_key", "curl -H \"X-Api-Key: Ex4mpleKey0123\" https://api.example.com",
     "curl -H \"X-Api-Key: " + R + "\" https://api.example.com"},
    {"authorization_bearer",
     "curl -H \"Authorization: Bearer Ex4mpleT0ken.abc\" https://api.example.com",
     "curl -H \"Authorization: Bearer " + R + "\" https://api.example.com"},
    {"authorization_basic", "Authorization: Basic ZXhhbXBsZTpleGFtcGxl",
     "Authorization: Basic " + R},
    {"authorization_json", "\"Authorization\": \"token Ex4mpleT0ken0123\"",
     "\"Authorization\": \"token " + R + "\""},
    {"authorization_variable", "Authorization: Bearer $TOKEN", "Authorization: Bearer $TOKEN"},
    {"bearer_alone", "-H 'Bearer Ex4mpleT0ken0123'", "-H 'Bearer " + R + "'"},
    {"bearer_in_prose", "bearer authentication is used", "bearer authentication is used"},
    {"curl_user", "curl -u deploy:Ex4mplePass https://x.example.com",
     "curl -u deploy:" + R + " https://x.example.com"},
    {"curl_user_without_password", "curl -u deploy https://x.example.com",
     "curl -u deploy https://x.example.com"},
    {"curl_oauth2_bearer", "curl --oauth2-bearer Ex4mpleT0ken0123 https://x.example.com",
     "curl --oauth2-bearer " + R + " https://x.example.com"},
    {"redis_cli_auth", "redis-cli -a Ex4mplePass ping", "redis-cli -a " + R + " ping"},
    {"openssl_pass_argument", "openssl pkcs12 -export -passout pass:Ex4mplePass -out a.p12",
     "openssl pkcs12 -export -passout pass:" + R + " -out a.p12"},
    {"openssl_env_argument", "openssl rsa -passin env:KEY_PASS -in k.pem",
     "openssl rsa -passin env:KEY_PASS -in k.pem"},
    {"long_option_equals", "wget --password=Ex4mplePass https://x.example.com/f",
     "wget --password=" + R + " https://x.example.com/f"},
    {"azure_account_key",
     "DefaultEndpointsProtocol=https;AccountName=devstore;AccountKey=" + mixed(86) +
         "==;EndpointSuffix=core.windows.net",
     "DefaultEndpointsProtocol=https;AccountName=devstore;AccountKey=" + R +
         ";EndpointSuffix=core.windows.net"},
    {"azure_shared_access_key",
     "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=" +
         mixed(43) + "=",
     "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=" + R},
    {"query_token", "GET /callback?code=1&access_token=Ex4mpleT0ken0123&state=x",
     "GET /callback?code=1&access_token=" + R + "&state=x"},
    {"number_of_eight_digits", "export DB_PASSWORD=12345678", "export DB_PASSWORD=" + R},
    {"number_of_seven_digits", "export DB_PASSWORD=1234567", "export DB_PASSWORD=1234567"},
    {"boolean_value", "export GITHUB_TOKEN=false", "export GITHUB_TOKEN=false"},
    {"path_value", "export SSH_PRIVATE_KEY=~/.ssh/id_ed25519",
     "export SSH_PRIVATE_KEY=~/.ssh/id_ed25519"},
    {"base64_value_starting_with_slash",
     "export SECRET_KEY=/9jEXAMPLEexample0123456789+/EXAMPLE=", "export SECRET_KEY=" + R},
    {"closing_quote_stays", "echo \"api_key=" + alnum(16) + "\"", "echo \"" + R + "\""},
    {"closing_quote_stays_password", "echo \"password=abcd\" done", "echo \"" + R + "\" done"},
};

// URL credentials: the password only; scheme, user name, host and path stay.
const RedactCase kUrlCases[] = {
    {"postgresql_driver", "postgresql+psycopg2://app:Ex4mple@db:5432/app",
     "postgresql+psycopg2://app:" + R + "@db:5432/app"},
    {"mongodb_srv", "mongodb+srv://admin:Ex4mple@cluster0.example.mongodb.net/test",
     "mongodb+srv://admin:" + R + "@cluster0.example.mongodb.net/test"},
    {"rediss_without_user", "rediss://:Ex4mple@cache.example.com:6380/0",
     "rediss://:" + R + "@cache.example.com:6380/0"},
    {"amqp", "amqp://guest:Ex4mple@rabbit:5672/", "amqp://guest:" + R + "@rabbit:5672/"},
    {"git_https_token", "git clone https://oauth2:Ex4mpleT0ken@gitlab.example.com/g/p.git",
     "git clone https://oauth2:" + R + "@gitlab.example.com/g/p.git"},
    {"at_sign_in_password", "postgres://u:p@ss@host/db", "postgres://u:" + R + "@host/db"},
    {"database_url_assignment", "export DATABASE_URL=postgres://app:Ex4mple@db/app",
     "export DATABASE_URL=postgres://app:" + R + "@db/app"},
    {"port_without_credentials", "redis-cli -u redis://localhost:6379 ping",
     "redis-cli -u redis://localhost:6379 ping"},
    {"at_sign_in_path", "https://example.com:8443/a@b", "https://example.com:8443/a@b"},
    {"ssh_user_only", "ssh://git@github.com:22/x.git", "ssh://git@github.com:22/x.git"},
};

// Private keys: BEGIN through END is one marker, whatever the key type and layout.
const QString kKeyLine = mixed(64);
const RedactCase kKeyCases[] = {
    {"encrypted",
     "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + kKeyLine + "\n" + kKeyLine +
         "\nAB==\n-----END ENCRYPTED PRIVATE KEY-----\n$ ls",
     R + "\n$ ls"},
    {"openssh_between_commands",
     "$ cat id\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + kKeyLine +
         "\n-----END OPENSSH PRIVATE KEY-----\n$ ls",
     "$ cat id\n" + R + "\n$ ls"},
    {"rsa_with_headers",
     "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: "
     "AES-128-CBC,0123456789ABCDEF\n\n" +
         kKeyLine + "\n-----END RSA PRIVATE KEY-----",
     R},
    {"pgp_armor",
     "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n" + kKeyLine +
         "\n=AbCd\n-----END PGP PRIVATE KEY BLOCK-----",
     R},
    {"indented_yaml",
     "key: |\n  -----BEGIN EC PRIVATE KEY-----\n  " + kKeyLine +
         "\n  -----END EC PRIVATE KEY-----\nnext: 1",
     "key: |\n  " + R + "\nnext: 1"},
    {"json_one_line",
     "{\"private_key\": \"-----BEGIN PRIVATE KEY-----\\n" + kKeyLine +
         "\\n-----END PRIVATE KEY-----\\n\", \"type\": \"service_account\"}",
     "{\"private_key\": \"" + R + "\", \"type\": \"service_account\"}"},
    {"without_end_stops_at_text", "-----BEGIN PRIVATE KEY-----\n" + kKeyLine + "\nls\n" + kKeyLine,
     R + "\nls\n" + kKeyLine},
    {"public_key", "-----BEGIN PUBLIC KEY-----\n" + kKeyLine + "\n-----END PUBLIC KEY-----",
     "-----BEGIN PUBLIC KEY-----\n" + kKeyLine + "\n-----END PUBLIC KEY-----"},
    {"certificate", "-----BEGIN CERTIFICATE-----\n" + kKeyLine,
     "-----BEGIN CERTIFICATE-----\n" + kKeyLine},
};

// Ordinary lines that must come back unchanged.
const RedactCase kCleanCases[] = {
    {"url_then_next_line",
     "redis-cli -u redis://localhost:6379 ping\ngit push git@github.com:example/repo.git main",
     "redis-cli -u redis://localhost:6379 ping\ngit push git@github.com:example/repo.git main"},
    {"branch_name", "git checkout -b task-AddRetryLogicToClientFetchLoop",
     "git checkout -b task-AddRetryLogicToClientFetchLoop"},
    {"pwd_variable", "PWD=/home/dev/project", "PWD=/home/dev/project"},
    {"oldpwd_variable", "OLDPWD=/home/dev", "OLDPWD=/home/dev"},
    {"passwd_output", "passwd: password updated successfully",
     "passwd: password updated successfully"},
    {"token_from_headers", "    token = request.headers.get(\"X-Token\")",
     "    token = request.headers.get(\"X-Token\")"},
    {"password_from_getpass", "    password = getpass.getpass(\"Password: \")",
     "    password = getpass.getpass(\"Password: \")"},
    {"auth_enabled", "AUTH_ENABLED=true", "AUTH_ENABLED=true"},
    {"token_ttl", "TOKEN_TTL_SECONDS=3600", "TOKEN_TTL_SECONDS=3600"},
    {"export_auth_enabled", "export AUTH_ENABLED=true", "export AUTH_ENABLED=true"},
    {"variable_reference", "echo \"token=$TOKEN\"", "echo \"token=$TOKEN\""},
    {"command_substitution", "export GITHUB_TOKEN=$(gh auth token)",
     "export GITHUB_TOKEN=$(gh auth token)"},
    {"comparison", "if password == confirm:", "if password == confirm:"},
    {"type_annotation", "    password: str", "    password: str"},
    {"attribute", "    api_key = settings.API_KEY", "    api_key = settings.API_KEY"},
    {"same_named_variable", "    token = token", "    token = token"},
    {"max_tokens", "max_tokens: 1024", "max_tokens: 1024"},
    {"secret_name", "      secretName: tls-cert", "      secretName: tls-cert"},
    {"passphrase_prompt", "Enter passphrase for key '/home/dev/.ssh/id_ed25519':",
     "Enter passphrase for key '/home/dev/.ssh/id_ed25519':"},
    {"git_password_prompt",
     "Password for 'https://dev@github.com':", "Password for 'https://dev@github.com':"},
    {"credential_helper", "git config --global credential.helper store",
     "git config --global credential.helper store"},
    {"token_type", "\"token_type\": \"Bearer\"", "\"token_type\": \"Bearer\""},
    {"no_password_option", "psql --no-password mydb", "psql --no-password mydb"},
    {"author", "AUTHOR=Jane", "AUTHOR=Jane"},
    {"tokenizers", "TOKENIZERS_PARALLELISM=false", "TOKENIZERS_PARALLELISM=false"},
    {"test_result", "PASS: test_parser", "PASS: test_parser"},
    {"credentials_file", "GOOGLE_APPLICATION_CREDENTIALS=/home/dev/key.json",
     "GOOGLE_APPLICATION_CREDENTIALS=/home/dev/key.json"},
    {"token_url", "TOKEN_URL=https://auth.example.com/token",
     "TOKEN_URL=https://auth.example.com/token"},
    {"template", "password: \"{{ vault_db_password }}\"", "password: \"{{ vault_db_password }}\""},
    {"github_actions", "  token: ${{ secrets.GITHUB_TOKEN }}",
     "  token: ${{ secrets.GITHUB_TOKEN }}"},
    {"masked_on_screen", "Password: ********", "Password: ********"},
    {"commit_hash", "commit 0123456789abcdef0123456789abcdef01234567",
     "commit 0123456789abcdef0123456789abcdef01234567"},
};

class RedactTokens : public ::testing::TestWithParam<RedactCase> {};
class RedactNames : public ::testing::TestWithParam<RedactCase> {};
class RedactUrls : public ::testing::TestWithParam<RedactCase> {};
class RedactKeys : public ::testing::TestWithParam<RedactCase> {};
class RedactClean : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTokens, MasksTheToken) {
    EXPECT_EQ(redact(GetParam().input).toStdString(), GetParam().expected.toStdString());
}
TEST_P(RedactNames, MasksTheValueAndKeepsTheName) {
    EXPECT_EQ(redact(GetParam().input).toStdString(), GetParam().expected.toStdString());
}
TEST_P(RedactUrls, MasksThePassword) {
    EXPECT_EQ(redact(GetParam().input).toStdString(), GetParam().expected.toStdString());
}
TEST_P(RedactKeys, MasksTheBlock) {
    EXPECT_EQ(redact(GetParam().input).toStdString(), GetParam().expected.toStdString());
}
TEST_P(RedactClean, LeavesTheTextAlone) {
    EXPECT_EQ(redact(GetParam().input).toStdString(), GetParam().expected.toStdString());
}

const auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Cases, RedactTokens, ::testing::ValuesIn(kTokenCases), caseName);
INSTANTIATE_TEST_SUITE_P(Cases, RedactNames, ::testing::ValuesIn(kNameCases), caseName);
INSTANTIATE_TEST_SUITE_P(Cases, RedactUrls, ::testing::ValuesIn(kUrlCases), caseName);
INSTANTIATE_TEST_SUITE_P(Cases, RedactKeys, ::testing::ValuesIn(kKeyCases), caseName);
INSTANTIATE_TEST_SUITE_P(Cases, RedactClean, ::testing::ValuesIn(kCleanCases), caseName);

TEST(Redact, LineBreaksStayOutsideKeyBlocks) {
    // A block of typical lines, each with a secret: every line keeps its own line break, and
    // no line's text joins the next.
    const QStringList lines{
        "export GITHUB_TOKEN=ghp_" + mixed(36),
        "SECRET_KEY=abcd",
        "  password: hunter22",
        "psql postgres://app:Ex4mple@db/app",
        "TOKEN=" + alnum(16),
        "curl -H \"Authorization: Bearer Ex4mpleT0ken0123\" https://api.example.com",
        "redis-cli -u redis://localhost:6379 ping",
        "git push git@github.com:example/repo.git main",
        "",
        "api_key=" + alnum(15),
    };
    const QStringList out = redact(lines.join(u'\n')).split(u'\n');
    ASSERT_EQ(out.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(out[i].toStdString(), redact(lines[i]).toStdString()) << "line " << i;
    EXPECT_EQ(out[6].toStdString(), lines[6].toStdString());
    EXPECT_EQ(out[7].toStdString(), lines[7].toStdString());
}

TEST(Redact, RangesAreOrderedDisjointAndMatchTheOutput) {
    const QString text = "export GITHUB_TOKEN=ghp_" + mixed(36) + " token=" + alnum(16) + " ghp_" +
                         mixed(40) + "\npostgres://u:p@h";
    const QList<RedactedRange> ranges = redactedRanges(text);
    ASSERT_EQ(ranges.size(), 4);
    for (qsizetype i = 1; i < ranges.size(); ++i) EXPECT_LT(ranges[i - 1].end, ranges[i].start);
    EXPECT_EQ(text.mid(ranges[0].start, ranges[0].end - ranges[0].start).toStdString(),
              ("ghp_" + mixed(36)).toStdString());
    EXPECT_EQ(text.mid(ranges[1].start, ranges[1].end - ranges[1].start).toStdString(),
              ("token=" + alnum(16)).toStdString());
    EXPECT_EQ(redact(text).count(R), 4);
}

// Inputs made to trip a backtracking matcher or a rescanning loop: long runs of the characters
// a rule accepts, without what would end its match. Each run is followed by a real token, which
// must still be found (a matcher that gives up on a match limit would let it through); the
// CTest timeout is the hang guard. The benchmark prints the time per size.
TEST(Redact, AdversarialRunsStayLinear) {
    const int kRun = 1 << 20;
    auto times = [](const QString& unit, int length) {
        QString out;
        out.reserve(length + unit.size());
        while (out.size() < length) out += unit;
        return out;
    };
    const QStringList runs{
        times("ghp_", kRun),
        times("glpat-", kRun),
        times("sk-ant-", kRun),
        times("xoxb-", kRun),
        times("eyJ", kRun),
        times("eyJabcdefgh.", kRun),
        "://" + times("a", kRun),
        "://a:" + times("b", kRun),
        "://a:" + times("b@", kRun),
        times("://a:b", kRun),
        times("token=", kRun),
        times("password=", kRun),
        "token=\"" + times("a", kRun),
        "password='" + times("a b ", kRun),
        times("a=", kRun),
        times("\"a\":", kRun),
        times("-----BEGIN ", kRun),
        "-----BEGIN PRIVATE KEY-----\n" + times(mixed(63) + "\n", kRun),
        times("-----BEGIN PRIVATE KEY-----\n", kRun),
        times("Authorization: ", kRun),
        "Authorization: Bearer " + times("a", kRun),
        "mysql " + times(" -p", kRun),
        "sshpass " + times("-p ", kRun),
        times("x", kRun),
        times("TOKEN_", kRun) + "=v",
        "set -x " + times("A_TOKEN ", kRun),
        times("a.", kRun) + "(",
        "hooks.slack.com/services/" + times("a", kRun),
        "?sig=" + times("a", kRun),
        times("AKIA", kRun),
        times("SG.", kRun),
        times(" ", kRun),
        times("a@", kRun),
        times("?key=", kRun),
        times("curl -u a:", kRun),
        times("Cookie: a=", kRun),
        times("Set-Cookie: a=b; ", kRun),
        times("X_PASSPHRASE=a ", kRun) + "|",
        "echo " + times("a ", kRun) + "| sudo -S x",
        times("echo a | ", kRun),
        times("htpasswd -b ", kRun),
        times("Secret Key [", kRun),
        times("tls.key: ", kRun),
    };
    const QString secret = "ghp_" + mixed(36);
    for (const QString& run : runs) {
        const QString out = redact(run + "\n" + secret);
        EXPECT_TRUE(out.endsWith("\n" + R)) << run.left(30).toStdString();
    }
}
TEST(Redact, UnchangedTextComparesEqualToTheInput) {
    const QString input = QStringLiteral("docker compose up -d web\n  tail -f log.txt");
    const QString out = redact(input);
    EXPECT_TRUE(out == input);
    EXPECT_EQ(out.size(), input.size());
}

TEST(Redact, LongInputWithoutSecretsComesBackWhole) {
    // Many line starts and blanks give pattern 12 a lot of candidate positions.
    QString input;
    for (int i = 0; i < 20000; ++i) input += QStringLiteral("\n   value = x ");
    EXPECT_TRUE(redact(input) == input);
}

}  // namespace
}  // namespace pellwyn::ai
