#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <juce_core/juce_core.h>

// A small ext2 file system whose files keep their times in whole seconds (128-byte
// inodes), mounted on a fresh temporary folder for the object's life: a disk like a USB
// stick or an old partition, where two changes within one second leave the same stamp.
// Needs root (a loop device, mounting) and mkfs.ext2; where either is missing,
// isMounted() is false and whyNot() says why, for the test's skip message.
class CoarseTimesDisk
{
public:
    CoarseTimesDisk()
    {
        image = juce::File::createTempFile ("korvanes-coarse-times.img");
        folder = juce::File::createTempFile ("korvanes-coarse-times");
        if (! folder.createDirectory() || ! image.create().wasOk())
        {
            reason = "cannot create the image or its mount point";
            return;
        }
        if (::truncate (image.getFullPathName().toRawUTF8(), 8 << 20) != 0)
        {
            reason = std::string ("cannot size the image: ") + std::strerror (errno);
            return;
        }

        juce::ChildProcess mkfs;
        if (! mkfs.start (juce::StringArray { "mkfs.ext2", "-q", "-F", "-I", "128", image.getFullPathName() })
            || ! mkfs.waitForProcessToFinish (30000) || mkfs.getExitCode() != 0)
        {
            reason = "mkfs.ext2 is not available or failed";
            return;
        }

        const int control = ::open ("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int number = control >= 0 ? ::ioctl (control, LOOP_CTL_GET_FREE) : -1;
        if (control >= 0)
            ::close (control);
        if (number < 0)
        {
            reason = std::string ("no loop device here: ") + std::strerror (errno);
            return;
        }

        const auto device = "/dev/loop" + std::to_string (number);
        const int loop = ::open (device.c_str(), O_RDWR | O_CLOEXEC);
        const int backing = ::open (image.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
        loop_config config {};
        config.fd = (unsigned) backing;
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR; // the device goes with the unmount
        const bool attached = loop >= 0 && backing >= 0 && ::ioctl (loop, LOOP_CONFIGURE, &config) == 0;
        if (attached && ::mount (device.c_str(), folder.getFullPathName().toRawUTF8(), "ext2", 0, nullptr) == 0)
            mounted = true;
        else
            reason = std::string ("mounting an ext2 image is not allowed here: ") + std::strerror (errno);
        if (loop >= 0)
            ::close (loop);
        if (backing >= 0)
            ::close (backing);
    }

    ~CoarseTimesDisk()
    {
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        folder.deleteRecursively();
        image.deleteFile();
    }

    CoarseTimesDisk (const CoarseTimesDisk&) = delete;
    CoarseTimesDisk& operator= (const CoarseTimesDisk&) = delete;

    bool isMounted() const noexcept { return mounted; }
    const std::string& whyNot() const noexcept { return reason; }
    const juce::File& getFolder() const noexcept { return folder; }

private:
    juce::File image, folder;
    bool mounted = false;
    std::string reason;
};
