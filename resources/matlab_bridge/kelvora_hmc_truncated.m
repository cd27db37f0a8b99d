function [Xs, bounces] = kelvora_hmc_truncated(Sigma_inv, mu, X0, n_chains, n_burn, n_keep)
%KELVORA_HMC_TRUNCATED  Samples of a Gaussian restricted to the non-negative orthant.
%
%   [XS, BOUNCES] = kelvora_hmc_truncated(SIGMA_INV, MU, X0, N_CHAINS, N_BURN, N_KEEP)
%
%   Draws from N(MU, inv(SIGMA_INV)) restricted to X + eps > 0 (the constraint the DRTtools
%   program hands to its sampler) with exact Hamiltonian Monte Carlo (Pakman & Paninski 2014,
%   arXiv:1208.4118): in the whitened frame each sample is the position of a particle that moves
%   on a harmonic orbit for the time pi/2 from a fresh Gaussian velocity and is reflected at every
%   wall it meets. This is the algorithm of the toolbox's own HMC_exact, run for N_CHAINS
%   independent chains side by side so that the interpreter's cost of one step is shared by all
%   chains: a posterior of a DRT meets thousands of walls per sample, and one chain at a time
%   takes minutes in an interpreter without a JIT compiler (GNU Octave).
%
%   Every chain starts at X0 (feasible), drops its first N_BURN samples and keeps N_KEEP. XS is
%   d x (N_CHAINS*N_KEEP), chain after chain; BOUNCES counts the reflections.
%
%   SIGMA_INV is the precision matrix (symmetric positive definite): its Cholesky factor U
%   (SIGMA_INV = U'*U) gives the whitening X = MU + U\Y with Y ~ N(0, I), which avoids forming
%   the ill-conditioned covariance.

mu = mu(:);
X0 = X0(:);
d = numel(mu);
[U, p] = chol((Sigma_inv + Sigma_inv.') / 2);
if p ~= 0
    error('kelvora_batch_drt:sampler', 'the posterior precision matrix is not positive definite');
end
% Whitening: X = MU + F*Y with F = inv(U), Y ~ N(0, I) and the walls F*Y + g > 0. The chains are
% followed in wall coordinates Z = F*Y (so X = MU + Z) with velocities W = F*V: orbits, wall times
% and reflections need only G = F*F' and never a product with F inside the loop.
F = U \ eye(d);
G = F * F.';
Gd = diag(G).';
g = eps + mu;
% The start sits on the walls where the ridge solution is 0: it is moved inside by a margin far
% below any value of interest so that rounding cannot put it outside.
Z0 = max(X0, 1e-10 * max([1; abs(mu); abs(X0)])) - mu;

K = n_chains;
total = n_burn + n_keep;
nearzero = 1e4 * eps;
base = d * (0:K - 1);      % offset of each chain's column in a d x K array
Z = repmat(Z0, 1, K);
Zlast = Z;                 % last accepted sample of each chain
W = F * randn(d, K);
Trem = (pi / 2) * ones(1, K);
last = zeros(1, K);        % the wall each chain was last reflected at (0: none yet)
count = zeros(1, K);
Ws = zeros(d, n_keep, K);
bounces = 0;
% Every chain moves in every step (a chain that has its samples goes on moving unrecorded): one
% step is one reflection, or the end of the orbit, of each chain.
while any(count < total)
    r = -g ./ sqrt(W .^ 2 + Z .^ 2);
    t = acos(max(min(r, 1), -1)) - atan2(-W, Z);   % when each orbit meets each wall
    t(abs(r) > 1) = Inf;                            % walls an orbit never meets
    at = max(last, 1) + base;
    tl = t(at);
    again = last > 0 & (abs(tl) < nearzero | abs(tl - 2 * pi) < nearzero);
    t(at(again)) = Inf;                             % the wall just left, met again by rounding
    [mt, j] = min(t, [], 1);
    done = mt >= Trem;
    mt(done) = Trem(done);
    s = sin(mt);
    c = cos(mt);
    Zn = W .* s + Z .* c;
    W = W .* c - Z .* s;
    Z = Zn;
    W = W - (2 * W(j + base) ./ Gd(j)) .* G(:, j);  % reflected at wall j
    Trem = Trem - mt;
    last = j;
    bounces = bounces + sum(~done & count < total);
    if any(done)
        e = find(done);
        ok = all(Z(:, e) + g > 0, 1);               % guard against rounding, as the toolbox does
        Z(:, e(~ok)) = Zlast(:, e(~ok));
        acc = e(ok);
        Zlast(:, acc) = Z(:, acc);
        count(acc) = count(acc) + 1;
        for k = acc(count(acc) > n_burn & count(acc) <= total)
            Ws(:, count(k) - n_burn, k) = Z(:, k);
        end
        W(:, e) = F * randn(d, numel(e));
        Trem(e) = pi / 2;
        last(e) = 0;
    end
end
Xs = reshape(Ws, d, n_keep * K) + mu;
end
