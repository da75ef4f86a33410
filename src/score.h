// The scoring engine as R sees it: the batch of sequences, the best frame of
// one sequence, and the score of one frame.
#ifndef QORVAN_SCORE_H
#define QORVAN_SCORE_H

#include <Rcpp.h>

// One row per element of `seqs`: "score", "scoreNorm", "index", "seq", "seqId".
Rcpp::DataFrame scoreSequence(Rcpp::NumericMatrix scoreMatrix, Rcpp::CharacterVector seqs,
                              int anchor, float baseline, Rcpp::CharacterVector seqIds);

// Best frame of `seq` among the starts lower..upper (0-based, inclusive), as
// list(score = , index = , seq = ).
Rcpp::List score_frames(Rcpp::NumericMatrix scoreMatrix, Rcpp::CharacterVector seq,
                        int lower, int upper);

// Score of the frame held by the first element of `frame`.
float score_seq(Rcpp::NumericMatrix scoreMatrix, Rcpp::CharacterVector frame);

#endif
