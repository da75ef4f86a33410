# Temporary bridge to the significance worker.
score_distribution <- function(matrix, background, epsilon, what, call) {
  scoreDistribution(matrix, background = background, epsilon = epsilon)
}
p_value <- function(dist, s) {
  p <- scorePvalue(dist, s)
  p[!is.na(s) & s == -Inf] <- 1
  pmin(1, p)
}
check_library_background <- function(background, epsilon, lib, call) invisible()
