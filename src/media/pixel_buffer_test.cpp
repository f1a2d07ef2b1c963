/*
 * Checks the pool's size arithmetic, its reuse of buffers and the lifetimes that tie buffers and
 * pool together. The tests go through create() and createPixelBuffer() as a caller would, and tell
 * reuse from fresh allocation by buffersAllocated() and by comparing addresses.
 */
#include "media/pixel_buffer.h"

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(PixelBufferPool, PadsRowsToSixtyFourBytesAndRefusesSizesThatDoNotFit) {
  // Width 16 fills 64 bytes exactly and 17 needs 68, so the pair shows the step to the next
  // multiple.
  const std::pair<std::int64_t, std::int64_t> padded[] = {{1, 64}, {16, 64}, {17, 128}, {1920, 7680}, {33, 192}};
  for (const auto& [width, bytesPerRow] : padded) {
    auto pool = PixelBufferPool::create(width, 3);
    ASSERT_TRUE(pool);
    PixelBufferRef buffer;
    ASSERT_EQ(pool->createPixelBuffer(&buffer), corevideo::kCVReturnSuccess);
    EXPECT_EQ(buffer->bytesPerRow(), bytesPerRow);
    EXPECT_EQ(buffer->pixelFormat(), corevideo::kCVPixelFormatType_32BGRA);
    EXPECT_EQ(buffer->width(), width);
    EXPECT_EQ(buffer->height(), 3);
  }
  EXPECT_FALSE(PixelBufferPool::create(0, 1));
  EXPECT_FALSE(PixelBufferPool::create(1, 0));
  // The first size fails on its width alone. The second passes that test, but its rows of 2^42
  // bytes times 2^30 make 2^72, which fails the test of the product.
  EXPECT_FALSE(PixelBufferPool::create(INT64_MAX, 1));
  EXPECT_FALSE(PixelBufferPool::create(1LL << 40, 1LL << 30));
}

TEST(PixelBufferPool, AnswersAnAllocationItCannotMakeWithAStatus) {
  // Rows of 2^42 bytes times 2^20 make 2^62, which a signed 64-bit count still holds, so create()
  // accepts the size and only the allocation fails.
  auto pool = PixelBufferPool::create(1LL << 40, 1LL << 20);  // 4 EiB
  ASSERT_TRUE(pool);
  PixelBufferRef buffer;
  EXPECT_EQ(pool->createPixelBuffer(&buffer), corevideo::kCVReturnAllocationFailed);
  EXPECT_FALSE(buffer);
}

TEST(PixelBufferPool, RecyclesBuffersThatAreLetGo) {
  auto pool = PixelBufferPool::create(8, 8);
  for (int round = 0; round < 100; ++round) {
    PixelBufferRef a, b;
    ASSERT_EQ(pool->createPixelBuffer(&a), corevideo::kCVReturnSuccess);
    ASSERT_EQ(pool->createPixelBuffer(&b), corevideo::kCVReturnSuccess);
    PixelBufferRef copy = a;  // a second reference keeps it out of the pool
    a.reset();
    PixelBufferRef c;
    ASSERT_EQ(pool->createPixelBuffer(&c), corevideo::kCVReturnSuccess);
    EXPECT_NE(c.get(), copy.get());
  }
  // In a round a and copy share one buffer, b has the second and c needs a third. All three return
  // at the end of the round, so a hundred rounds need no fourth.
  EXPECT_EQ(pool->buffersAllocated(), 3u);
}

TEST(PixelBuffer, GivesItsMemoryOnlyWhileLockedAndStartsFreshFromThePool) {
  auto pool = PixelBufferPool::create(2, 2);
  PixelBufferRef buffer;
  ASSERT_EQ(pool->createPixelBuffer(&buffer), corevideo::kCVReturnSuccess);
  EXPECT_EQ(buffer->baseAddress(), nullptr);
  buffer->lockBaseAddress(0);
  EXPECT_NE(buffer->baseAddress(), nullptr);
  buffer->unlockBaseAddress(0);
  EXPECT_EQ(buffer->baseAddress(), nullptr);
  buffer->setAttachment(corevideo::kCVImageBufferColorPrimariesKey, "first", 1);
  buffer->setAttachment(corevideo::kCVImageBufferAlphaChannelModeKey, corevideo::kCVImageBufferAlphaChannelMode_StraightAlpha, 1);
  buffer->setAttachment(corevideo::kCVImageBufferColorPrimariesKey, corevideo::kCVImageBufferColorPrimaries_ITU_R_709_2, 1);
  // Three calls but two entries, since the repeated key replaced its first value.
  ASSERT_EQ(buffer->attachments().size(), 2u);
  EXPECT_EQ(buffer->attachment(corevideo::kCVImageBufferColorPrimariesKey), corevideo::kCVImageBufferColorPrimaries_ITU_R_709_2);
  buffer.reset();
  // The pool's only buffer is idle now, so this hands out the same one, cleared by recycle().
  ASSERT_EQ(pool->createPixelBuffer(&buffer), corevideo::kCVReturnSuccess);
  EXPECT_TRUE(buffer->attachments().empty());
}

TEST(PixelBufferPool, OutlivesTheLastBufferThatRefersToIt) {
  PixelBufferRef buffer;
  std::weak_ptr<PixelBufferPool> pool;
  {
    auto owner = PixelBufferPool::create(4, 4);
    pool = owner;
    ASSERT_EQ(owner->createPixelBuffer(&buffer), corevideo::kCVReturnSuccess);
  }
  // The only owner outside is gone, so the share taken in createPixelBuffer() is what keeps the
  // pool and the pixels alive.
  EXPECT_FALSE(pool.expired());  // the buffer holds it
  buffer->lockBaseAddress(0);
  buffer->baseAddress()[0] = 1;
  buffer->unlockBaseAddress(0);
  buffer.reset();
  EXPECT_TRUE(pool.expired());
}

}  // namespace
}  // namespace media
