// Memory for an image's pixels and a file's contents.  Large blocks come
// straight from the system, advised to use huge pages: touching tens of
// megabytes for the first time a page at a time costs more than decoding
// them.  A block is zero-filled when made.
#pragma once

#include <cstddef>
#include <string_view>

class image_memory
{
public:
  image_memory () = default;
  // SIZE bytes, zero-filled; empty (data () null) when they cannot be had.
  explicit image_memory (size_t size);
  image_memory (image_memory &&other) noexcept
    : data_ (other.data_), size_ (other.size_), mapped_ (other.mapped_)
  {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  image_memory &
  operator= (image_memory &&other) noexcept
  {
    if (this != &other)
      {
        release ();
        data_ = other.data_, size_ = other.size_, mapped_ = other.mapped_;
        other.data_ = nullptr, other.size_ = 0;
      }
    return *this;
  }
  image_memory (const image_memory &) = delete;
  image_memory &operator= (const image_memory &) = delete;
  ~image_memory () { release (); }

  void *data () const { return data_; }
  size_t size () const { return size_; }

private:
  void release ();

  void *data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

// The bytes a loader decodes: a file's contents or a copy of `:data'.
class image_bytes
{
public:
  // Room for SIZE bytes; false when it cannot be had.
  bool
  allocate (size_t size)
  {
    memory_ = image_memory (size + 1);
    size_ = memory_.data () ? size : 0;
    return memory_.data () != nullptr;
  }
  bool assign (const char *bytes, size_t size);
  char *data () { return static_cast<char *> (memory_.data ()); }
  size_t size () const { return size_; }
  // Fewer bytes than allocated were read.
  void shrink (size_t size) { size_ = size < size_ ? size : size_; }
  operator std::string_view () const
  {
    return std::string_view (static_cast<const char *> (memory_.data ()), size_);
  }

private:
  image_memory memory_;
  size_t size_ = 0;
};
