/*
 * Programs that hold the Qt Test classes of one client area. Each class is
 * still run in a process of its own, by a ctest test of its own:
 *
 *     client-api-tests ApiErrorTest [Qt Test options...]
 *
 * tv_add_qt_test(... PROGRAM client-api-tests) (tests/client/CMakeLists.txt)
 * adds a test source to such a program and precompiles this header for all
 * of its sources, so that the Qt headers are parsed once per program. A
 * source keeps its QTEST_MAIN, QTEST_GUILESS_MAIN or QTEST_APPLESS_MAIN:
 * here they register the class under its name, with the same start as a
 * program of its own (application type, initMain(), source path), and the
 * program's main (test-program-main.cpp) runs the class it is given.
 *
 * The sources of one program share one link: each source keeps its helper
 * classes and functions in an anonymous namespace (or static), since two
 * same-named inline definitions would be merged silently
 * (check_merged_symbols.py checks the built programs). They are also
 * compiled a batch at a time (unity build), so those helpers have names of
 * their own across the program (check_unity_names.py checks the sources);
 * helpers many sources need belong in a header (test-files.h).
 */
#ifndef TV_TEST_PROGRAM_H
#define TV_TEST_PROGRAM_H

#include <QtTest/qtest.h>

// The Qt headers most test sources include, parsed once per program.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#ifdef QT_WIDGETS_LIB
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#endif

namespace tvtest {

// What QTEST_MAIN and its siblings would have made main(): runs one class.
using TestClassMain = int (*)(int argc, char *argv[]);

// Registers `main` as the class named `name` of this program; two classes of
// one name end the program at its start.
struct TestClassEntry
{
    TestClassEntry(const char *name, TestClassMain main);
};

} // namespace tvtest

// Every QTEST_*MAIN of this Qt goes through this macro; a Qt without it
// must fail here, not run no test at all.
#ifndef QTEST_MAIN_WRAPPER
#error "QTEST_MAIN_WRAPPER is missing: the test programs cannot register their classes"
#endif
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...) \
    static int tvTestClassMain_##TestObject(int argc, char *argv[]) \
    { \
        TESTLIB_SELFCOVERAGE_START(#TestObject) \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        __VA_ARGS__ \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    } \
    static const tvtest::TestClassEntry tvTestClassEntry_##TestObject( \
            #TestObject, &tvTestClassMain_##TestObject);

#endif
