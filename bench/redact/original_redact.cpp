// The rule set this product shipped before the current one (twelve expressions applied one after
// the other), kept only as the benchmark's reference point.
#include "original_redact.h"

#include <QRegularExpression>

#include <vector>

namespace pellwyn::bench {

namespace {

// The patterns are applied in this order. None is multi-line ("^" is the very start of the text),
// none lets "." cross a line break, none uses Unicode properties for \s and \w.
const std::vector<QRegularExpression>& secretPatterns() {
    using O = QRegularExpression::PatternOption;
    static const std::vector<QRegularExpression> patterns = [] {
        const QRegularExpression::PatternOptions ci = O::CaseInsensitiveOption;
        const QRegularExpression::PatternOptions cs = O::NoPatternOption;
        std::vector<QRegularExpression> list{
            // 1. key, secret, token, bearer or auth assignment with a long key-like value
            QRegularExpression(
                QStringLiteral(
                    R"re((?:api[_-]?key|api[_-]?secret|token|bearer|auth)\s*[=:]\s*['"]?[A-Za-z0-9_\-/.+=]{16,}['"]?)re"),
                ci),
            // 2. AWS access key ID (long-term keys start with AKIA)
            QRegularExpression(QStringLiteral(R"re(AKIA[0-9A-Z]{16})re"), cs),
            // 3. AWS secret access key or session token assignment
            QRegularExpression(
                QStringLiteral(
                    R"re((?:aws_secret_access_key|aws_session_token)\s*[=:]\s*['"]?\S{20,}['"]?)re"),
                ci),
            // 4. GitHub tokens: classic ghp_/gho_/ghu_/ghs_/ghr_ tokens, and fine-grained
            //    personal access tokens (github_pat_), which the short prefix does not cover
            QRegularExpression(
                QStringLiteral(R"re(gh[pousr]_[A-Za-z0-9_]{36,}|github_pat_[A-Za-z0-9_]{22,})re"),
                cs),
            // 5. GitLab personal access token
            QRegularExpression(QStringLiteral(R"re(glpat-[A-Za-z0-9\-_]{20,})re"), cs),
            // 6. Anthropic API key
            QRegularExpression(QStringLiteral(R"re(sk-ant-[A-Za-z0-9\-_]{20,})re"), cs),
            // 7. OpenAI-style secret key; project, service-account and admin keys carry a
            //    second prefix and hyphens or underscores in their body, so they get their own
            //    alternative
            QRegularExpression(
                QStringLiteral(
                    R"re(sk-[A-Za-z0-9]{20,}|sk-(?:proj|svcacct|admin)-[A-Za-z0-9\-_]{20,})re"),
                cs),
            // 8. Stripe secret or restricted key, live or test mode
            QRegularExpression(QStringLiteral(R"re((?:sk|rk)_(?:live|test)_[A-Za-z0-9]{10,})re"),
                               cs),
            // 9. begin-marker line of a PEM private key (the key's lines after it stay)
            QRegularExpression(
                QStringLiteral(R"re(-----BEGIN (?:RSA |EC |DSA |OPENSSH )?PRIVATE KEY-----)re"),
                cs),
            // 10. password-like assignment with a value of at least 4 non-blank characters
            QRegularExpression(
                QStringLiteral(
                    R"re((?:password|passwd|pwd|secret|credential)\s*[=:]\s*['"]?\S{4,}['"]?)re"),
                ci),
            // 11. user name and password of a database connection URL, up to the "@"
            QRegularExpression(
                QStringLiteral(R"re((?:postgres|mysql|mongodb|redis)://[^:]+:[^@]+@)re"), ci),
            // 12. environment-style assignment at the start of the text or of a line; the line
            //     feed before it is part of the match, so the caught line joins the previous one
            QRegularExpression(
                QStringLiteral(
                    R"re((?:^|\n)\s*(?:SECRET|TOKEN|PASSWORD|API_KEY|PRIVATE_KEY|AUTH|CREDENTIAL)[A-Z_]*\s*=\s*\S+)re"),
                ci),
        };
        for (auto& re : list) re.optimize();
        return list;
    }();
    return patterns;
}

}  // namespace

QString originalRedact(const QString& text) {
    static const QString marker = QStringLiteral("[REDACTED]");
    QString result = text;
    for (const QRegularExpression& re : secretPatterns()) {
        result.replace(re, marker);
    }
    return result;
}

}  // namespace pellwyn::bench
