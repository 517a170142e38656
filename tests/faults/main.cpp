#include <gtest/gtest.h>

#include <QCoreApplication>

// Qt's SQL drivers and processes want an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
