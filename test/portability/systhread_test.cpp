// The system thread wrappers: the stack a new thread gets, and its name.

#include <gtest/gtest.h>

#include <cstring>
#include <semaphore.h>
#include <string>

#include "portability/systhread.h"

namespace {

struct probe
{
  size_t stack_size = 0;
  const char *name = nullptr;
  char seen_name[64] = "";
  sem_t done;
};

void *
probe_thread (void *arg)
{
  probe *p = static_cast<probe *> (arg);
  pthread_attr_t attr;
  if (pthread_getattr_np (pthread_self (), &attr) == 0)
    {
      pthread_attr_getstacksize (&attr, &p->stack_size);
      pthread_attr_destroy (&attr);
    }
  if (p->name)
    {
      sys_thread_set_name (p->name);
      pthread_getname_np (pthread_self (), p->seen_name, sizeof p->seen_name);
    }
  sem_post (&p->done);
  return nullptr;
}

// Run a probe thread made by sys_thread_create (detached: it is waited for
// through the semaphore).
probe
run_probe (const char *name)
{
  probe p;
  p.name = name;
  sem_init (&p.done, 0, 0);
  sys_thread_t id;
  EXPECT_TRUE (sys_thread_create (&id, probe_thread, &p));
  sem_wait (&p.done);
  sem_destroy (&p.done);
  return p;
}

// Set the process's default thread stack size for the life of the object.
struct default_stack
{
  size_t saved = 0;
  explicit default_stack (size_t size)
  {
    pthread_attr_t attr;
    pthread_getattr_default_np (&attr);
    pthread_attr_getstacksize (&attr, &saved);
    pthread_attr_setstacksize (&attr, size);
    pthread_setattr_default_np (&attr);
    pthread_attr_destroy (&attr);
  }
  ~default_stack ()
  {
    pthread_attr_t attr;
    pthread_getattr_default_np (&attr);
    pthread_attr_setstacksize (&attr, saved);
    pthread_setattr_default_np (&attr);
    pthread_attr_destroy (&attr);
  }
};

TEST (SysThread, ASmallDefaultStackIsRaisedToEightMebibytes)
{
  default_stack small (512 * 1024);
  EXPECT_EQ (run_probe (nullptr).stack_size, size_t (8388608));
}

TEST (SysThread, ALargerDefaultStackIsKept)
{
  default_stack large (size_t (16) << 20);
  EXPECT_EQ (run_probe (nullptr).stack_size, size_t (16) << 20);
}

TEST (SysThread, NamesAreCutToFifteenBytes)
{
  struct
  {
    const char *name;
    const char *expected;
  } cases[] = {
    { "abcdefghijklmnopqrst", "abcdefghijklmno" },
    { "abcdefghijklmno", "abcdefghijklmno" },
    { "short", "short" },
    { "", "" },
  };
  for (auto &c : cases)
    EXPECT_EQ (std::string (run_probe (c.name).seen_name), c.expected) << c.name;
}

TEST (SysThread, ConditionWaitReleasesAndRetakesTheMutex)
{
  static sys_mutex_t mutex;
  static sys_cond_t cond;
  static bool flag;
  sys_mutex_init (&mutex);
  sys_cond_init (&cond);
  flag = false;
  sys_mutex_lock (&mutex);
  sys_thread_t id;
  // The other thread can set the flag only while this one waits.
  ASSERT_TRUE (sys_thread_create (&id, [] (void *) -> void * {
    sys_mutex_lock (&mutex);
    flag = true;
    sys_cond_broadcast (&cond);
    sys_mutex_unlock (&mutex);
    return nullptr;
  }, nullptr));
  while (!flag)
    sys_cond_wait (&cond, &mutex);
  // Held again: a trylock from this thread fails.
  EXPECT_NE (pthread_mutex_trylock (&mutex), 0);
  sys_mutex_unlock (&mutex);
  // The other thread has let go of the mutex once it can be locked here.
  sys_mutex_lock (&mutex);
  sys_mutex_unlock (&mutex);
  sys_cond_destroy (&cond);
}

}  // namespace
