#pragma once

#include <cstdint>

// Proof that a balance change in eco mode keeps the eco length, without mixing the two
// responses again. The length search compares sums of |h| for h = g0 a + g1 b, one pass
// over the whole mix; with a host's automation that is every block. Gains that move a
// little move each sum a little: by the triangle inequality a sum over n < M changes by at
// most |g0 - g0'| A_M + |g1 - g1'| B_M (A_M, B_M the sums of |a| and |b| there) plus the
// mixes' rounding. When every comparison the search made at the earlier gains lies
// further from its threshold than that, the search would decide the same at the new
// gains, and the rule's length stands; otherwise the caller mixes and searches anew.
//
// Audio thread: note and confirms allocate nothing. confirms reads both responses once
// after each note with other responses, limits or lengths (the sums A and B per limit).
class EcoLengthCertificate
{
public:
    static constexpr int maxLimits = 64;

    // What an eco length search found from fast sums of |h| (IREngine::findIRsumLength).
    struct Search
    {
        int block = 0;               // the block length the limits are for
        int g = 0;                   // the full length is 2^g; r runs from g - 1 down to 1
        int firstSummed = 1;         // limits[r] < 0 below it
        int stop = 0;                // the r whose comparison held, 0 when none did
        int64_t limits[maxLimits];   // 2^r - B + 1
        double partial[maxLimits];   // the fast sums below limits[r], r >= firstSummed
        double total = 0.0;          // over all length samples
        bool usable = false;         // the fast sums hold a non-zero, finite bound
        int64_t found = 0;           // the eco length it gave
    };

    // Forgets the search and the responses' sums (the responses changed).
    void forget() noexcept;

    // Takes the search of the mix, over length samples, of a (countA samples) at gain g0
    // and b (countB) at g1, made as responsemix::mix makes it.
    void note (const Search& search, const float* a, int countA, const float* b, int countB, int length, float g0,
               float g1) noexcept;

    // Whether the mix of the same responses over the same length at g0 and g1 gives the
    // search the noted one made: true only where it is proven.
    bool confirms (const float* a, int countA, const float* b, int countB, int length, int block, float g0,
                   float g1) noexcept;
    // The eco length of the noted search.
    int64_t getLength() const noexcept { return search.found; }

private:
    bool sameResponses (const float* a, int countA, const float* b, int countB, int length, int block) const noexcept;
    bool measureResponses() noexcept;

    Search search;
    bool valid = false;
    float gain0 = 0.0f, gain1 = 0.0f;
    const float* responseA = nullptr;
    const float* responseB = nullptr;
    int countA = 0, countB = 0, length = 0;

    // Upper bounds of the sums of |a| and |b| before each limit and from it on, once measured.
    bool measured = false, measuredUsable = false;
    double prefixA[maxLimits] = {}, prefixB[maxLimits] = {};
    double restA[maxLimits] = {}, restB[maxLimits] = {};
};
