// The main of tests whose parts answer from the toolkit's event loop: the
// portal's answers come as D-Bus signals, PipeWire's events through a socket
// notifier, and neither arrives without an application.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
