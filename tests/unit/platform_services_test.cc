// The table of host services: an entry swapped by name changes what the DOS services
// meet, restoring puts the host back, and (in a TAVI_FAULTS build) the Nth call of a
// service fails once or from then on.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "platform/posix/host.h"
#include "platform/posix/services.h"

namespace tavi {
namespace {

ssize_t write_none(int, const void*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

class PlatformServices : public ::testing::Test {
protected:
    void TearDown() override {
        service_restore_all();
#ifdef TAVI_FAULTS
        fault_configure(nullptr, nullptr, nullptr);
#endif
    }
};

TEST_F(PlatformServices, EveryEntryIsNamedAndStartsWithTheHostsOwn) {
    for (int i = 0; i < kServiceCount; ++i) {
        EXPECT_EQ(service_index(g_services[i].name), i) << g_services[i].name;
        EXPECT_EQ(g_services[i].current, g_services[i].host) << g_services[i].name;
    }
    EXPECT_EQ(service_index("no such service"), -1);
    EXPECT_FALSE(service_restore("no such service"));
}

TEST_F(PlatformServices, SwappedWriteIsWhatAHandleMeetsUntilRestored) {
    swap_service::write(&write_none);
    EXPECT_EQ(service_current("write"), reinterpret_cast<ServiceFn>(&write_none));
    int fd = sys::open("/dev/null", O_WRONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos_write(fd, "abc", 3), 0) << "a full disk writes nothing";
    EXPECT_EQ(dos_error(), kDosDiskFull);
    service_restore_all();
    EXPECT_EQ(dos_write(fd, "abc", 3), 3);
    sys::close(fd);
}

#ifdef TAVI_FAULTS
TEST_F(PlatformServices, NthCallFailsOnceOrFromThenOn) {
    ASSERT_TRUE(fault_configure("malloc:2:ENOMEM:once", nullptr, nullptr));
    void* a = dos_alloc(8);
    void* b = dos_alloc(8);
    void* c = dos_alloc(8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    dos_free(a);
    dos_free(c);
    EXPECT_EQ(fault_injected_count(), 1);

    ASSERT_TRUE(fault_configure("malloc:2:ENOMEM:persist", nullptr, nullptr));
    a = dos_alloc(8);
    EXPECT_NE(a, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dos_alloc(8), nullptr);
    dos_free(a);
    EXPECT_EQ(fault_calls("malloc"), 4);
}

TEST_F(PlatformServices, AnyCountsEveryServiceThatCanFail) {
    ASSERT_TRUE(fault_configure("any:2:EIO:once", nullptr, nullptr));
    struct stat st {};
    EXPECT_EQ(sys::stat("/", &st), 0);
    errno = 0;
    EXPECT_EQ(sys::lstat("/", &st), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sys::stat("/", &st), 0);
}

// A primitive names the same step on both hosts: its Nth call is the Nth call of any
// of its services, and a shared error is the host's own.
TEST_F(PlatformServices, APrimitiveCountsTheCallsOfAllItsServices) {
    ASSERT_TRUE(fault_configure("lookup:2:io:once", nullptr, nullptr));
    struct stat st {};
    EXPECT_EQ(sys::stat("/", &st), 0);
    errno = 0;
    EXPECT_EQ(sys::fstatat(AT_FDCWD, "/", &st, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sys::lstat("/", &st), 0);
    // open is both a service and a primitive: the name is the primitive's.
    ASSERT_TRUE(fault_configure("open:2:full:once", nullptr, nullptr));
    int fd = sys::open("/", O_RDONLY | O_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(sys::openat(AT_FDCWD, "/", O_RDONLY | O_CLOEXEC, 0), -1);
    EXPECT_EQ(errno, ENOSPC);
    sys::close(fd);
}

TEST_F(PlatformServices, EveryPrimitiveNamesServicesOfTheList) {
    ServicePrimitives map = fault_host_primitives();
    ASSERT_GT(map.count, 0);
    for (int i = 0; i < map.count; ++i) {
        EXPECT_GE(service_index(map.rows[i].service), 0) << map.rows[i].service;
        for (int j = 0; j < i; ++j)
            EXPECT_STRNE(map.rows[i].service, map.rows[j].service) << "served twice";
    }
}

TEST_F(PlatformServices, MalformedTextsArmNothing) {
    for (const char* bad : {"nosuch:1:EIO:once", "write:0:EIO:once", "write:1:EWHAT:once",
                            "write:1:EIO:sometimes", "write:x:EIO:once", "nosuch:1:io:once"}) {
        EXPECT_FALSE(fault_configure(bad, nullptr, nullptr)) << bad;
    }
    EXPECT_FALSE(fault_configure(nullptr, "write:1:explode:/tmp/x", nullptr));
    void* a = dos_alloc(8);
    EXPECT_NE(a, nullptr);
    dos_free(a);
}
#endif

}  // namespace
}  // namespace tavi
