// Duplicate<K, V>: a red-black search tree that groups values by key (a grouped
// multimap). Values under one key keep their insertion order. Iteration is a
// depth-first walk with an explicit stack: a node, then its right subtree, then
// its left subtree. Keys only need `<`; two keys neither less nor greater than
// each other share a node.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace dff {

template <class K, class V>
class Duplicate {
 public:
  enum class Color { black, red };

  struct Node {
    K key;
    std::vector<V> values;
    Color color = Color::red;
    Node* parent = nullptr;
    Node* left = nullptr;
    Node* right = nullptr;
  };

  class iterator {
   public:
    iterator() = default;
    explicit iterator(Node* root) {
      if (root) _stack.push_back(root);
    }
    Node& operator*() const { return *_stack.back(); }
    Node* operator->() const { return _stack.back(); }
    iterator& operator++() {
      Node* node = _stack.back();
      _stack.pop_back();
      if (node->left) _stack.push_back(node->left);
      if (node->right) _stack.push_back(node->right);
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      if (a._stack.empty() || b._stack.empty()) return a._stack.empty() == b._stack.empty();
      return a._stack.back() == b._stack.back() && a._stack.size() == b._stack.size();
    }

   private:
    std::vector<Node*> _stack;
  };

  Duplicate() = default;
  Duplicate(const Duplicate&) = delete;
  Duplicate& operator=(const Duplicate&) = delete;
  Duplicate(Duplicate&& other) noexcept { swap(other); }
  Duplicate& operator=(Duplicate&& other) noexcept {
    Duplicate moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~Duplicate() { clear(); }

  void add(const K& key, V value) {
    if (!_root) {
      _root = newNode(key, std::move(value));
      _root->color = Color::black;
      return;
    }
    Node* node = _root;
    for (;;) {
      if (key < node->key) {
        if (!node->left) {
          node->left = newNode(key, std::move(value));
          node->left->parent = node;
          rebalance(node->left);
          return;
        }
        node = node->left;
      } else if (node->key < key) {
        if (!node->right) {
          node->right = newNode(key, std::move(value));
          node->right->parent = node;
          rebalance(node->right);
          return;
        }
        node = node->right;
      } else {
        node->values.push_back(std::move(value));
        return;
      }
    }
  }

  iterator begin() const { return iterator(_root); }
  iterator end() const { return iterator(); }
  bool empty() const { return _root == nullptr; }
  std::size_t nodeCount() const { return _nodeCount; }
  const Node* root() const { return _root; }

  void clear() {
    std::vector<Node*> stack;
    if (_root) stack.push_back(_root);
    while (!stack.empty()) {
      Node* node = stack.back();
      stack.pop_back();
      if (node->left) stack.push_back(node->left);
      if (node->right) stack.push_back(node->right);
      delete node;
    }
    _root = nullptr;
    _nodeCount = 0;
  }

  void swap(Duplicate& other) noexcept {
    std::swap(_root, other._root);
    std::swap(_nodeCount, other._nodeCount);
  }

 private:
  Node* newNode(const K& key, V value) {
    Node* node = new Node{key, {}, Color::red, nullptr, nullptr, nullptr};
    node->values.push_back(std::move(value));
    ++_nodeCount;
    return node;
  }

  static Node* grandparent(Node* n) { return n->parent ? n->parent->parent : nullptr; }
  static Node* uncle(Node* n) {
    Node* g = grandparent(n);
    if (!g) return nullptr;
    return n->parent == g->left ? g->right : g->left;
  }
  static bool isRed(Node* n) { return n && n->color == Color::red; }

  void rotateLeft(Node* n) {
    Node* r = n->right;
    n->right = r->left;
    if (r->left) r->left->parent = n;
    r->parent = n->parent;
    if (n->parent) (n == n->parent->left ? n->parent->left : n->parent->right) = r;
    r->left = n;
    n->parent = r;
  }
  void rotateRight(Node* n) {
    Node* l = n->left;
    n->left = l->right;
    if (l->right) l->right->parent = n;
    l->parent = n->parent;
    if (n->parent) (n == n->parent->left ? n->parent->left : n->parent->right) = l;
    l->right = n;
    n->parent = l;
  }

  // The five classic insertion cases, then the root is found again through the
  // parent links (rotations may have moved it).
  void rebalance(Node* n) {
    for (;;) {
      if (!n->parent) {  // case 1: n is the root
        n->color = Color::black;
        break;
      }
      if (n->parent->color == Color::black) break;  // case 2
      Node* u = uncle(n);
      Node* g = grandparent(n);
      if (isRed(u)) {  // case 3: recolour and continue from the grandparent
        n->parent->color = Color::black;
        u->color = Color::black;
        g->color = Color::red;
        n = g;
        continue;
      }
      // case 4: move n to the outside of its grandparent
      if (n == n->parent->right && n->parent == g->left) {
        rotateLeft(n->parent);
        n = n->left;
      } else if (n == n->parent->left && n->parent == g->right) {
        rotateRight(n->parent);
        n = n->right;
      }
      // case 5: rotate the grandparent
      g = grandparent(n);
      n->parent->color = Color::black;
      g->color = Color::red;
      if (n == n->parent->left) rotateRight(g);
      else rotateLeft(g);
      break;
    }
    Node* root = n;
    while (root->parent) root = root->parent;
    _root = root;
  }

  Node* _root = nullptr;
  std::size_t _nodeCount = 0;
};

}  // namespace dff
