#pragma once

// How the partitioned convolver cuts a response into stages: a head of partitions of the
// block size P, convolved within every call, then stages of larger partitions, each a
// power-of-two multiple of the one before, the last taking as many partitions as the
// response needs. A stage of partitions of Q samples starts at least 2Q into the
// response, which leaves it Q samples of time to spread its work over.
//
// Of all the ways to pick the stage sizes between P and the largest size allowed, the
// one with the least estimated CPU per sample is taken. Every stage but the last has just
// enough partitions to let the next one start in time, which for a given choice of sizes
// needs the fewest partitions. The estimate weighs what a stage costs per sample: its
// transforms (two per channel and segment, dearer per sample for larger sizes), its
// products (one per partition, channel and segment, about the same per sample at any size)
// and its bookkeeping. So short blocks get stages from twice or four times the block size
// up, while long blocks keep more of the response in the head, whose partitions cost only
// products.
//
// Plain arithmetic: no allocation, no system call; any arguments are accepted.
struct PartitionLayout
{
    struct Stage
    {
        int partSize = 0; // Q
        int offset = 0;   // where in the response the stage's first partition starts
        int count = 0;    // partitions
    };

    static constexpr int maxStages = 16;

    Stage stages[maxStages];
    int numStages = 0; // the head included, so at least 1

    // The layout for a response of length samples (at least 1 is assumed), head partitions
    // of headSize samples (a power of two) and partitions of at most largest samples (a
    // power of two, at least headSize).
    static PartitionLayout choose (int length, int headSize, int largest) noexcept;

    // The layout with stages of exactly the given sizes above the head (ascending powers
    // of two); numStages is 0 when they cannot all be used for this length.
    static PartitionLayout withSizes (int length, int headSize, const int* sizes, int numSizes) noexcept;

    // The estimated CPU per sample of a stereo stream, in nanoseconds of the machine the
    // weights were measured on (only comparisons between layouts mean anything).
    double cost() const noexcept;
};
