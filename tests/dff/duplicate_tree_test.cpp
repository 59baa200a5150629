#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dff/duplicate.h"
#include "dff/hash_value.h"

namespace dff {
namespace {

using Tree = Duplicate<int, std::string>;

// Returns the black height, failing the test on any red-black violation.
int checkNode(const Tree::Node* node, const Tree::Node* parent) {
  if (!node) return 1;
  EXPECT_EQ(node->parent, parent);
  if (node->color == Tree::Color::red) {
    EXPECT_FALSE(node->left && node->left->color == Tree::Color::red);
    EXPECT_FALSE(node->right && node->right->color == Tree::Color::red);
  }
  if (node->left) {
    EXPECT_LT(node->left->key, node->key);
  }
  if (node->right) {
    EXPECT_LT(node->key, node->right->key);
  }
  int left = checkNode(node->left, node);
  int right = checkNode(node->right, node);
  EXPECT_EQ(left, right);
  return left + (node->color == Tree::Color::black ? 1 : 0);
}

TEST(DuplicateTree, StaysBalancedAndGroupsValuesInInsertionOrder) {
  Tree tree;
  std::mt19937 random(7);
  std::vector<std::vector<std::string>> expected(200);
  for (int i = 0; i < 3000; ++i) {
    int key = static_cast<int>(random() % 200);
    tree.add(key, std::to_string(i));
    expected[key].push_back(std::to_string(i));
  }
  ASSERT_NE(tree.root(), nullptr);
  EXPECT_EQ(tree.root()->color, Tree::Color::black);
  checkNode(tree.root(), nullptr);
  std::size_t visited = 0;
  for (auto& node : tree) {
    EXPECT_EQ(node.values, expected[node.key]);
    ++visited;
  }
  EXPECT_EQ(visited, tree.nodeCount());
}

TEST(DuplicateTree, WalksNodeThenRightThenLeft) {
  Tree tree;
  // Ascending inserts give: 2 at the top, 1 on its left, 4 on its right with
  // 3 and 6 below it, and 5 and 7 below 6.
  for (int key = 1; key <= 7; ++key) tree.add(key, "");
  std::vector<int> order;
  for (auto& node : tree) order.push_back(node.key);
  EXPECT_EQ(order, (std::vector<int>{2, 4, 6, 7, 5, 3, 1}));
}

TEST(HashValue, OrdersByLittleEndianWords) {
  auto value = [](std::initializer_list<std::pair<int, std::uint8_t>> bytes) {
    HashValue h;
    for (auto [index, byte] : bytes) h.bytes[index] = byte;
    return h;
  };
  // The last byte of the first word is the most significant one.
  EXPECT_LT(value({{0, 0xFF}}), value({{7, 0x01}}));
  // The first word decides before the second.
  EXPECT_LT(value({{8, 0xFF}, {15, 0xFF}}), value({{0, 0x01}}));
  EXPECT_LT(value({{8, 0x01}}), value({{8, 0x02}}));
  EXPECT_FALSE(value({{3, 4}}) < value({{3, 4}}));
  EXPECT_EQ(value({{3, 4}}), value({{3, 4}}));
}

}  // namespace
}  // namespace dff
