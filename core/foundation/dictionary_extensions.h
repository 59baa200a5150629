// Two helpers on maps: update a value in place with a lazily made default, and
// rebuild a map with transformed keys.
#pragma once

#include <type_traits>
#include <utility>

namespace tw {

// If `key` is absent, `makeDefault()` is called once and inserted; then `block`
// modifies the stored value in place. One lookup.
template <class Map, class MakeDefault, class Block>
void updateValue(Map& map, const typename Map::key_type& key, MakeDefault&& makeDefault, Block&& block) {
  struct Lazy {
    MakeDefault& make;
    operator typename Map::mapped_type() const { return make(); }  // NOLINT: evaluated only on insert
  };
  auto [it, inserted] = map.try_emplace(key, Lazy{makeDefault});
  (void)inserted;
  block(it->second);
}

// A new map with every key replaced by `transform(key)`; when two keys map to one,
// the pair visited later wins. An exception from `transform` passes on.
template <template <class...> class MapType, class Key, class Value, class... Rest, class Transform>
auto mapKeys(const MapType<Key, Value, Rest...>& map, Transform&& transform) {
  using NewKey = std::decay_t<std::invoke_result_t<Transform&, const Key&>>;
  MapType<NewKey, Value> result;
  for (const auto& [key, value] : map) result.insert_or_assign(transform(key), value);
  return result;
}

}  // namespace tw
