function R = mvnrnd(mu, Sigma, n)
%MVNRND  Random vectors of the multivariate normal distribution N(MU, SIGMA).
%
%   R = mvnrnd(MU, SIGMA, N) gives N rows, each a sample of the d-dimensional normal distribution
%   with mean MU (1 x d) and covariance SIGMA (d x d, symmetric positive semi-definite). Without N,
%   one row per row of MU. The bridge puts this file on the path only behind any mvnrnd already
%   installed (GNU Octave has none without its statistics package).
mu = reshape(mu, 1, []);
d = numel(mu);
if nargin < 3
    n = 1;
end
if ~isequal(size(Sigma), [d, d])
    error('mvnrnd:size', 'SIGMA must be %d x %d', d, d);
end
Sigma = (Sigma + Sigma.') / 2;
[T, p] = chol(Sigma);
if p ~= 0
    % semi-definite: a square root from the eigen-decomposition
    [V, D] = eig(Sigma);
    T = diag(sqrt(max(diag(D), 0))) * V.';
end
R = randn(n, d) * T + mu;
end
