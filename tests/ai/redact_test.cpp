// Table of redaction cases: each credential shape, its near misses, and the way matches are
// replaced (whole assignment, URL keeps host and path, PEM marker line only, line joining).
#include "ai/redact.h"

#include <gtest/gtest.h>

#include <QString>

namespace pellwyn {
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

    // 9. PEM private-key begin marker: only the marker line.
    {"pem_rsa", "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----",
     R + "\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----"},
    {"pem_plain", "x\n-----BEGIN PRIVATE KEY-----\nMIIE", "x\n" + R + "\nMIIE"},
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
    {"credential_inside_word", "mycredential=s3cr3t!", "my" + R},

    // 11. Database URL credentials: scheme, user and password up to the "@".
    {"postgres_url", "psql postgres://admin:pa55w0rd@db.example.com:5432/app?ssl=1",
     "psql " + R + "db.example.com:5432/app?ssl=1"},
    {"mongodb_url_upper", "MONGODB://u:p@host/db", R + "host/db"},
    {"redis_url_without_password", "redis://cache.example.com:6379/0",
     "redis://cache.example.com:6379/0"},

    // 12. Environment-style assignment at the start of the text or of a line.
    {"env_line_start_of_text", "SECRET_KEY=abc", R},
    {"env_second_line_joins", "echo hi\nSECRET_KEY=abc\nls", "echo hi" + R + "\nls"},
    {"env_blank_lines_swallowed", "a\n\n  API_KEY_ID = x", "a" + R},
    {"env_lower_case", "cd /\nprivate_key_file=~/.ssh/id", "cd /" + R},
    {"env_mid_line_not_caught", "echo SECRET_KEY=abc", "echo SECRET_KEY=abc"},
    {"env_crlf", "x\r\nAUTH_MODE=on", "x\r" + R},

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
}  // namespace pellwyn
