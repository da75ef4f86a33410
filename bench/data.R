# Shared benchmark data: `n` Drosophila upstream regions of 2 kb (Biostrings'
# dm3_upstream2000, ACGT only) and the HNF4alpha matrix (letters x positions),
# or seeded synthetic stand-ins without Biostrings.
upstream_data <- function(n) {
  acgt <- c("A", "C", "G", "T")
  if (requireNamespace("Biostrings", quietly = TRUE)) {
    upstream <- Biostrings::readDNAStringSet(system.file("extdata", "dm3_upstream2000.fa.gz",
                                                         package = "Biostrings"))
    upstream <- upstream[Biostrings::width(upstream) == 2000 &
                           rowSums(Biostrings::letterFrequency(upstream, acgt)) == 2000]
    env <- new.env()
    utils::data(HNF4alpha, package = "Biostrings", envir = env)
    return(list(dna = as.character(upstream[seq_len(n)]), pwm = Biostrings::PWM(env$HNF4alpha),
                source = "Drosophila upstream regions (Biostrings' dm3_upstream2000)"))
  }
  dna <- vapply(seq_len(n), function(i) paste(sample(acgt, 2000, TRUE), collapse = ""), "")
  list(dna = dna, pwm = matrix(rnorm(4 * 13), 4, 13, dimnames = list(acgt, NULL)),
       source = "seeded synthetic DNA")
}
