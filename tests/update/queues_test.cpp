// The queues between the update worker and the updater's page: what getdata and getinfo answer,
// in order and once each, while the worker pushes. The page reaches them through the window's
// methods, whose binding tests/updater_ui/frame_methods_test.cpp holds.
#include "update/queues.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(update_queues, percentages_come_out_oldest_first_each_once) {
  update::update_queues queues;
  EXPECT_EQ(queues.getdata(), "");
  queues.push_percent(3);
  queues.push_percent(7);
  queues.push_percent(100);
  EXPECT_EQ(queues.getdata(), "3");
  EXPECT_EQ(queues.getdata(), "7");
  EXPECT_EQ(queues.getdata(), "100");
  EXPECT_EQ(queues.getdata(), "");
}

TEST(update_queues, arrived_package_hides_percentages_still_queued) {
  update::update_queues queues;
  queues.push_percent(40);
  queues.push_percent(41);
  EXPECT_EQ(queues.getdata(), "40");
  queues.set_download_finished();
  EXPECT_EQ(queues.getdata(), "");
  EXPECT_EQ(queues.getdata(), "");
  queues.push_percent(99);
  EXPECT_EQ(queues.getdata(), "");
  EXPECT_EQ(queues.queued_percents(), (std::vector<int>{41, 99}));
}

TEST(update_queues, messages_come_out_oldest_first_each_once) {
  update::update_queues queues;
  EXPECT_EQ(queues.getinfo(), "");
  queues.push_message(update::texts::not_found);
  queues.push_message(update::texts::update_failed);
  EXPECT_EQ(queues.getinfo(), "错误代码：404 ");
  EXPECT_EQ(queues.getinfo(), "更新失败,请前往官网下载完整安装包");
  EXPECT_EQ(queues.getinfo(), "");
}

// The worker pushes while the page polls: nothing is lost, doubled or reordered.
TEST(update_queues, polling_while_the_worker_pushes_sees_every_value_in_order) {
  update::update_queues queues;
  constexpr int count = 20000;
  std::thread worker([&] {
    for (int i = 0; i < count; ++i) {
      queues.push_percent(i % 101);
      queues.push_message(std::to_string(i));
    }
  });
  std::vector<std::string> percents, messages;
  while (static_cast<int>(messages.size()) < count || static_cast<int>(percents.size()) < count) {
    if (auto p = queues.getdata(); !p.empty()) percents.push_back(p);
    if (auto m = queues.getinfo(); !m.empty()) messages.push_back(m);
  }
  worker.join();
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(percents[i], std::to_string(i % 101));
    ASSERT_EQ(messages[i], std::to_string(i));
  }
}

}  // namespace
