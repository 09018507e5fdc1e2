// The safety level of a changed file: the rules in their order, on the lower-cased last segment.
#include "core/diff/diff_types.h"

#include <gtest/gtest.h>

namespace pellwyn::diff {
namespace {

TEST(SafetyLevel, RulesInOrder) {
    const struct {
        const char* path;
        bool isNew;
        bool isDeleted;
        int additions;
        int deletions;
        SafetyLevel level;
    } cases[] = {
        // Secrets block, also when new or deleted.
        {".env", false, false, 1, 0, SafetyLevel::Block},
        {".env", true, false, 1, 0, SafetyLevel::Block},
        {"app/.env.local", false, true, 0, 1, SafetyLevel::Block},
        {"Credentials.json", true, false, 1, 0, SafetyLevel::Block},
        {"keys/client_SECRET.txt", false, false, 1, 0, SafetyLevel::Block},
        // my.env neither equals ".env" nor starts with ".env.".
        {"my.env", false, false, 1, 0, SafetyLevel::Safe},
        // New files are safe before any flag rule.
        {"deploy.yml", true, false, 500, 0, SafetyLevel::Safe},
        {"deploy.yml", false, false, 1, 0, SafetyLevel::Flag},
        // Tests and documents are safe, even deleted; other deletions are flagged.
        {"README.md", false, true, 0, 10, SafetyLevel::Safe},
        {"test_utils.py", false, true, 0, 10, SafetyLevel::Safe},
        {"main.c", false, true, 0, 10, SafetyLevel::Flag},
        {"README", false, false, 1, 0, SafetyLevel::Safe},
        {"CHANGELOG", false, false, 1, 0, SafetyLevel::Safe},
        {"LICENSE", false, false, 1, 0, SafetyLevel::Safe},
        {"readme.txt", false, false, 1, 0, SafetyLevel::Safe},
        // Build, container and CI files.
        {"Makefile", false, false, 1, 0, SafetyLevel::Flag},
        {"makefile.inc", false, false, 1, 0, SafetyLevel::Flag},
        {"Dockerfile", false, false, 1, 0, SafetyLevel::Flag},
        {"Dockerfile.dev", false, false, 1, 0, SafetyLevel::Safe},
        {"docker-compose.override.json", false, false, 1, 0, SafetyLevel::Flag},
        {"values.yaml", false, false, 1, 0, SafetyLevel::Flag},
        {"tsconfig.json", false, false, 1, 0, SafetyLevel::Flag},
        // "ci" anywhere in the name, unless the name already counts as a test file.
        {"decimal.c", false, false, 1, 0, SafetyLevel::Flag},
        {"social.js", false, false, 1, 0, SafetyLevel::Flag},
        {"special.js", false, false, 1, 0, SafetyLevel::Safe},
        // Directories do not count.
        {"config/app.js", false, false, 1, 0, SafetyLevel::Safe},
        {"tests/main.c", false, true, 0, 1, SafetyLevel::Flag},
        // Size: more than 100 changed lines.
        {"big.c", false, false, 60, 40, SafetyLevel::Safe},
        {"big.c", false, false, 60, 41, SafetyLevel::Flag},
        // An untracked directory has an empty name and is new.
        {"dir/", true, false, 0, 0, SafetyLevel::Safe},
    };
    for (const auto& c : cases) {
        DiffFile f;
        f.path = QString::fromUtf8(c.path);
        f.isNew = c.isNew;
        f.isDeleted = c.isDeleted;
        f.additions = c.additions;
        f.deletions = c.deletions;
        EXPECT_EQ(safetyLevelName(f.safetyLevel()), safetyLevelName(c.level))
            << c.path << " new=" << c.isNew << " deleted=" << c.isDeleted << " +" << c.additions
            << " -" << c.deletions;
    }
}

}  // namespace
}  // namespace pellwyn::diff
