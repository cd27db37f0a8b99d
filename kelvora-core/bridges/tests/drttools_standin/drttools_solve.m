function out = drttools_solve(freq, Z, opts)
%DRTTOOLS_SOLVE  Test stand-in for the toolbox solver: Tikhonov-regularised DRT.
%   Gaussian basis functions on ln(tau), ten per decade from a decade above to a decade below the
%   measured time range, FWHM = spacing / coeff; penalty lambda*|D c|^2 with D the first or
%   second difference; gamma, R_inf (and L when inductance_mode is 2) non-negative by lsqnonneg.
%   Only what the bridge tests need: method "simple", the three data choices.
names = {'method', 'drt_type', 'lambda', 'coeff', 'derivative_order', 'data_used', ...
         'inductance_mode', 'shape_control'};
for k = 1:numel(names)
    if ~isfield(opts, names{k})
        error('standin:opts', 'option %s missing', names{k});
    end
end
if ~ischar(opts.method) || ~strcmp(opts.method, 'simple')
    error('standin:opts', 'method must be the text simple');
end
if ~isnumeric(opts.lambda) || ~isnumeric(opts.coeff) || ~isnumeric(opts.drt_type) || ~isnumeric(opts.inductance_mode)
    error('standin:opts', 'numeric options must arrive as numbers');
end
if ~strcmp(opts.shape_control, 'FWHM Coefficient')
    error('standin:opts', 'unknown shape control %s', opts.shape_control);
end

w = 2 * pi * freq(:);
Z = Z(:);
lo = log10(1 / max(w)) - 1;
hi = log10(1 / min(w)) + 1;
n = round((hi - lo) * 10) + 1;
tau = logspace(lo, hi, n).';
x = log(tau);
s = ((x(2) - x(1)) / opts.coeff) / (2 * sqrt(2 * log(2)));

y = linspace(x(1) - 8 * s, x(end) + 8 * s, 4000);
dy = y(2) - y(1);
basis = exp(-0.5 * ((y - x) / s) .^ 2);          % n x Q
kernel = 1 ./ (1 + 1i * (w * exp(y)));            % M x Q
A = kernel * basis.' * dy;                        % M x n

switch opts.derivative_order
    case '1st-order'
        D = diff(eye(n));
    case '2nd-order'
        D = diff(eye(n), 2);
    otherwise
        error('standin:opts', 'unknown derivative order %s', opts.derivative_order);
end
with_l = opts.inductance_mode == 2;
m = numel(w);
re_rows = [real(A), ones(m, 1), zeros(m, 1)];
im_rows = [imag(A), zeros(m, 1), w];
switch opts.data_used
    case 'Combined Re-Im Data'
        K = [re_rows; im_rows];  b = [real(Z); imag(Z)];
    case 'Re Data'
        K = re_rows;  b = real(Z);
    case 'Im Data'
        K = im_rows;  b = imag(Z);
    otherwise
        error('standin:opts', 'unknown data choice %s', opts.data_used);
end
if ~with_l
    K = K(:, 1:end - 1);
end
R = sqrt(opts.lambda) * [D, zeros(size(D, 1), size(K, 2) - n)];
c = lsqnonneg([K; R], [b; zeros(size(R, 1), 1)]);

out.tau = tau;
out.gamma = exp(-0.5 * ((x - x.') / s) .^ 2) * c(1:n);
out.R_inf = c(n + 1);
out.L = 0;
if with_l
    out.L = c(n + 2);
end
end
