#pragma once
// A SQLite VFS for kill tests. It wraps the default VFS and every file that
// VFS opens (database, journal, WAL, temporary files) and, while armed,
// counts each write, sync, truncation and deletion of a file. At the chosen
// one it kills its own process with SIGKILL before the operation reaches
// the file, so a test can stop a writer at every step of a transaction.
//
// Registered as the default VFS, it needs nothing from the code under test
// but that it opens its database without naming a VFS. Install it in a
// forked child, before the connection opens: it is never unregistered.

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>

namespace tembrel::testing {

class KillVfs {
public:
    struct Counts {
        long writes = 0;
        long syncs = 0;
        long truncates = 0;
        long deletes = 0;
        long total() const { return writes + syncs + truncates + deletes; }
    };

    // Makes the shim the default VFS. Once per process.
    static void install() {
        State& s = state();
        s.real = sqlite3_vfs_find(nullptr);
        sqlite3_vfs& v = s.vfs;
        v.iVersion = s.real->iVersion < 3 ? s.real->iVersion : 3;
        v.szOsFile = static_cast<int>(sizeof(File)) + s.real->szOsFile;
        v.mxPathname = s.real->mxPathname;
        v.zName = "tembrel-kill";
        v.xOpen = open;
        v.xDelete = remove;
        v.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return real()->xAccess(real(), name, flags, out);
        };
        v.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
            return real()->xFullPathname(real(), name, n, out);
        };
        v.xDlOpen = [](sqlite3_vfs*, const char* name) { return real()->xDlOpen(real(), name); };
        v.xDlError = [](sqlite3_vfs*, int n, char* out) { real()->xDlError(real(), n, out); };
        v.xDlSym = [](sqlite3_vfs*, void* lib, const char* sym) { return real()->xDlSym(real(), lib, sym); };
        v.xDlClose = [](sqlite3_vfs*, void* lib) { real()->xDlClose(real(), lib); };
        v.xRandomness = [](sqlite3_vfs*, int n, char* out) { return real()->xRandomness(real(), n, out); };
        v.xSleep = [](sqlite3_vfs*, int us) { return real()->xSleep(real(), us); };
        v.xCurrentTime = [](sqlite3_vfs*, double* out) { return real()->xCurrentTime(real(), out); };
        v.xGetLastError = [](sqlite3_vfs*, int n, char* out) { return real()->xGetLastError(real(), n, out); };
        if (v.iVersion >= 2)
            v.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
                return real()->xCurrentTimeInt64(real(), out);
            };
        if (v.iVersion >= 3) {
            v.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
                return real()->xSetSystemCall(real(), name, call);
            };
            v.xGetSystemCall = [](sqlite3_vfs*, const char* name) { return real()->xGetSystemCall(real(), name); };
            v.xNextSystemCall = [](sqlite3_vfs*, const char* name) { return real()->xNextSystemCall(real(), name); };
        }
        for (int version = 1; version <= 3; ++version) initMethods(version);
        sqlite3_vfs_register(&v, 1);
    }

    // Counts from zero again; the killAt-th operation (from 1) kills the
    // process, none when killAt is 0.
    static void arm(long killAt) {
        State& s = state();
        s.writes = s.syncs = s.truncates = s.deletes = s.total = 0;
        s.killAt = killAt;
        s.armed = true;
    }

    static Counts counts() {
        const State& s = state();
        return {s.writes, s.syncs, s.truncates, s.deletes};
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;  // the wrapped VFS's file, right after this one
    };

    struct State {
        sqlite3_vfs vfs{};
        sqlite3_vfs* real = nullptr;
        sqlite3_io_methods methods[3]{};  // by the wrapped file's iVersion
        // Set on the test's thread, counted on the store's worker.
        std::atomic<bool> armed{false};
        std::atomic<long> killAt{0};
        std::atomic<long> writes{0}, syncs{0}, truncates{0}, deletes{0}, total{0};
    };

    static State& state() {
        static State s;
        return s;
    }
    static sqlite3_vfs* real() { return state().real; }
    static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    // Called before the operation: the kill leaves the files as they were
    // after the previous one.
    static void step(std::atomic<long>& counter) {
        State& s = state();
        if (!s.armed) return;
        ++counter;
        if (++s.total == s.killAt) {
            raise(SIGKILL);
            _exit(9);  // not reached
        }
    }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        auto* f = reinterpret_cast<File*>(file);
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        f->base.pMethods = nullptr;
        const int rc = real()->xOpen(real(), name, f->real, flags, outFlags);
        // SQLite closes a file whose methods are set even when the open failed.
        if (const sqlite3_io_methods* m = f->real->pMethods) {
            const int version = m->iVersion < 1 ? 1 : m->iVersion > 3 ? 3 : m->iVersion;
            f->base.pMethods = &state().methods[version - 1];
        }
        return rc;
    }

    static int remove(sqlite3_vfs*, const char* name, int syncDir) {
        step(state().deletes);
        return real()->xDelete(real(), name, syncDir);
    }

    static void initMethods(int version) {
        sqlite3_io_methods& m = state().methods[version - 1];
        m.iVersion = version;
        m.xClose = [](sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); };
        m.xRead = [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
            return inner(f)->pMethods->xRead(inner(f), out, n, at);
        };
        m.xWrite = [](sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
            step(state().writes);
            return inner(f)->pMethods->xWrite(inner(f), in, n, at);
        };
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            step(state().truncates);
            return inner(f)->pMethods->xTruncate(inner(f), size);
        };
        m.xSync = [](sqlite3_file* f, int flags) {
            step(state().syncs);
            return inner(f)->pMethods->xSync(inner(f), flags);
        };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* out) { return inner(f)->pMethods->xFileSize(inner(f), out); };
        m.xLock = [](sqlite3_file* f, int level) { return inner(f)->pMethods->xLock(inner(f), level); };
        m.xUnlock = [](sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
        };
        m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return inner(f)->pMethods->xFileControl(inner(f), op, arg);
        };
        m.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) {
            return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
        };
        if (version >= 2) {
            m.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
                return inner(f)->pMethods->xShmMap(inner(f), region, size, extend, out);
            };
            m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
            };
            m.xShmBarrier = [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); };
            m.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
                return inner(f)->pMethods->xShmUnmap(inner(f), deleteFlag);
            };
        }
        if (version >= 3) {
            m.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
                return inner(f)->pMethods->xFetch(inner(f), at, n, out);
            };
            m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
                return inner(f)->pMethods->xUnfetch(inner(f), at, p);
            };
        }
    }
};

}  // namespace tembrel::testing
