#pragma once
// A history file of its own for each panel test, filled through the store or, where a test needs
// fixed times, with SQLite directly.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include "store/store_test_support.h"
#include "support/event_loop_support.h"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pellwyn::paneltest {

using store::testing::RawDb;
using store::testing::Sync;
using testsupport::waitFor;

class StoreFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        const store::InitResult r = sync.init(path());
        ASSERT_TRUE(r.ok) << r.error.toStdString();
    }
    QString path() const { return tmp.filePath(QStringLiteral("pellwyn.db")); }

    // Every answer the store owes for operations issued so far has been delivered: it answers in
    // issue order, so this one comes last.
    void drainStore() { sync.searchCount(QString()); }

    QTemporaryDir tmp;
    store::BufferStore store;
    Sync sync{store};
};

}  // namespace pellwyn::paneltest
