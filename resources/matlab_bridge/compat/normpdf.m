function y = normpdf(x, mu, sigma)
%NORMPDF  Density of the normal distribution N(MU, SIGMA^2) at X.
%
%   Y = normpdf(X, MU, SIGMA) elementwise (scalars expand); MU defaults to 0, SIGMA to 1.
%   NaN where SIGMA is not positive. The bridge puts this file on the path only behind any
%   normpdf already installed (GNU Octave has none without its statistics package).
if nargin < 2
    mu = 0;
end
if nargin < 3
    sigma = 1;
end
z = (x - mu) ./ sigma;
y = exp(-0.5 * z .^ 2) ./ (sqrt(2 * pi) * sigma);
y(~(sigma > 0) & true(size(y))) = NaN;
end
